#ifndef BX_BOOTSTRAP_UNISENTRYPREPARATION_H
#define BX_BOOTSTRAP_UNISENTRYPREPARATION_H

#include "util/ArrayList.h"
#include "util/String.h"

namespace agent {
class Configuration;
}

namespace util {
class Log;
}

// What an entry point hands the bootstrap engine so that, when the collector switches the
// process to the newer agent, that agent's option string reaches it: a web server's options
// string consumer, or the Java entry's option holder. The preparation callback finds its own
// kind by dynamic_cast and ignores any other.
//
// Global by design, like the other loader classes.
class UnisentryHandOver {
public:
    virtual ~UnisentryHandOver();
};

// The Java entry's options: as the JVM passed them, and as they are to be forwarded to the
// loaded agent. Before the bootstrap runs, both hold the received text.
class JavaOptionHolder : public UnisentryHandOver {
public:
    explicit JavaOptionHolder(const util::String& options) : received(options), forward(options) {}
    ~JavaOptionHolder() override;

    util::String received;
    util::String forward;
};

// What the engine passes to the preparation callback, once, just before it loads the newer
// agent's library. The callback only reads it (and writes through the hand-over object).
struct UnisentryPreparationContext {
    util::Log* log;  // the bootstrap's log (may be null)
    bool verbose;    // the bootstrap's debug switch
    // Candidate endpoint URLs of the negotiation: persisted ones first, then the ones per
    // collector host, duplicates removed.
    util::ArrayList<util::String> endpointUrls;
    agent::Configuration* configuration;
    UnisentryHandOver* handOver;  // not owned; may be null
};

using UnisentryPreparationCallback = void (*)(UnisentryPreparationContext& context);

#endif
