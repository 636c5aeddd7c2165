#ifndef BX_BOOTSTRAP_NGINXOPTIONSSTRINGCONSUMER_H
#define BX_BOOTSTRAP_NGINXOPTIONSSTRINGCONSUMER_H

#include "bootstrap/OptionsStringConsumer.h"

// nginx hands the string on in the environment variable BX_NGINX_OPTIONS, which the newer
// agent reads and the server's workers inherit.
// Global by design, like the other loader classes.
class NginxOptionsStringConsumer : public OptionsStringConsumer {
public:
    static const char* const VARIABLE;

    NginxOptionsStringConsumer();
    ~NginxOptionsStringConsumer() override;

    // Sets BX_NGINX_OPTIONS (overwriting), its URLs without user information: every process
    // of the host may read a process's environment.
    void consume(const util::String& options, bool verbose, util::Log* log) override;
    // "Nginx".
    util::String getEnvironmentName() override;
};

#endif
