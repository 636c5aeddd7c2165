/*
 * Holds one logging framework's captured levels and answers whether a level is among them.
 */
#include "technology/php/config/PhpLogger.h"

namespace technology {
namespace php {
namespace config {

PhpLogger::PhpLogger(int id, const util::ArrayList<int>& levels) : id_(id), levels_(levels) {}

// A linear scan: an empty list captures nothing, and duplicate levels change nothing.
bool PhpLogger::hasLevel(int level) const {
    for (int listed : levels_) {
        if (listed == level) {
            return true;
        }
    }
    return false;
}

}  // namespace config
}  // namespace php
}  // namespace technology
