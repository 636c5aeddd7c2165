#ifndef BX_BOOTSTRAP_APACHEOPTIONSSTRINGCONSUMER_H
#define BX_BOOTSTRAP_APACHEOPTIONSSTRINGCONSUMER_H

#include "bootstrap/OptionsStringConsumer.h"

// Apache keeps the string for its loader, which hands it to the newer agent's module as a
// directive after the load.
// Global by design, like the other loader classes.
class ApacheOptionsStringConsumer : public OptionsStringConsumer {
public:
    // versionCode: 20, 22 or 24.
    explicit ApacheOptionsStringConsumer(int versionCode);
    ~ApacheOptionsStringConsumer() override;

    // Stores the string; nothing else.
    void consume(const util::String& options, bool verbose, util::Log* log) override;
    // "Apache 2.2", with "-" and BX_APACHE_NODE_NAME appended when that is set.
    util::String getEnvironmentName() override;

    int getVersionCode() const { return versionCode_; }
    const util::String& getOptionString() const { return optionString_; }

private:
    int versionCode_;
    util::String optionString_;
};

#endif
