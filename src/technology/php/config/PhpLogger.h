#ifndef BX_TECHNOLOGY_PHP_CONFIG_PHPLOGGER_H
#define BX_TECHNOLOGY_PHP_CONFIG_PHPLOGGER_H

#include "util/ArrayList.h"

namespace technology {
namespace php {
namespace config {

// Which levels of one logging framework are captured. Id 0 is the Zend framework's loggers;
// levels are that framework's integer priorities.
class PhpLogger {
public:
    // The levels are copied into storage sized to their count.
    PhpLogger(int id, const util::ArrayList<int>& levels);

    int getId() const { return id_; }
    const util::ArrayList<int>& getLevels() const { return levels_; }

    bool hasLevel(int level) const;

private:
    int id_;
    util::ArrayList<int> levels_;
};

}  // namespace config
}  // namespace php
}  // namespace technology

#endif
