#ifndef BX_BOOTSTRAP_OPTIONSSTRINGCONSUMER_H
#define BX_BOOTSTRAP_OPTIONSSTRINGCONSUMER_H

#include "bootstrap/UnisentryPreparation.h"
#include "util/String.h"

namespace agent {
namespace config {
class ConfigFile;
}
}  // namespace agent

namespace util {
class Log;
}

// The web-server hand-over of the newer agent's option string. Each web-server loader keeps
// one on its stack for the load: the common web-server loader gives it the parsed
// "bxwsagent.ini" (setConfigFile), the preparation callback builds the string and calls
// consume, and the subclass delivers it the way its server needs (Apache: a directive of the
// module; PHP and nginx: an environment variable).
//
// Global by design, like the other loader classes.
class OptionsStringConsumer : public UnisentryHandOver {
public:
    OptionsStringConsumer();
    ~OptionsStringConsumer() override;

    OptionsStringConsumer(const OptionsStringConsumer&) = delete;
    OptionsStringConsumer& operator=(const OptionsStringConsumer&) = delete;

    // Not owned; it must outlive the load.
    virtual void setConfigFile(const agent::config::ConfigFile* file);
    virtual void consume(const util::String& options, bool verbose, util::Log* log) = 0;
    // The text used as "environmentname" and in the log file name.
    virtual util::String getEnvironmentName() = 0;

    const agent::config::ConfigFile* getConfigFile() const { return configFile_; }

private:
    const agent::config::ConfigFile* configFile_;
};

#endif
