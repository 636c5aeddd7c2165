#ifndef BX_BOOTSTRAP_PHPOPTIONSSTRINGCONSUMER_H
#define BX_BOOTSTRAP_PHPOPTIONSSTRINGCONSUMER_H

#include "bootstrap/OptionsStringConsumer.h"

// PHP hands the newer agent's string on in the environment variable BX_PHP_OPTIONS, which the
// newer agent reads and forked workers inherit.
// Global by design, like the other loader classes.
class PHPOptionsStringConsumer : public OptionsStringConsumer {
public:
    static const char* const VARIABLE;

    PHPOptionsStringConsumer();
    ~PHPOptionsStringConsumer() override;

    // Sets BX_PHP_OPTIONS (overwriting), its URLs without user information: every process of
    // the host may read a process's environment.
    void consume(const util::String& options, bool verbose, util::Log* log) override;
    // "PHP 5.3" .. "PHP 7.2" for the running engine, "PHP 7.X" for a newer one, "PHP " when
    // the engine is unknown.
    util::String getEnvironmentName() override;
};

#endif
