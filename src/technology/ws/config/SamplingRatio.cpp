/*
 * Reduces a sampling percentage to a lowest-terms pass/block cycle, and decides for each counter
 * value whether it falls in the blocked part.
 */
#include "technology/ws/config/SamplingRatio.h"

namespace technology {
namespace ws {
namespace config {

void reduceSamplingPercentage(int percentage, int& pass, int& block) {
    if (percentage >= FULL_PERCENTAGE) {
        pass = 1;
        block = 0;
        return;
    }
    if (percentage <= 0) {
        pass = 0;
        block = 1;
        return;
    }
    // Euclid's algorithm finds the gcd of the pass and block shares. If FULL_PERCENTAGE were 100,
    // then 30 gives gcd(30, 70) = 10, so pass 3 and block 7.
    int a = percentage;
    int b = FULL_PERCENTAGE - percentage;
    while (b != 0) {
        int r = a % b;
        a = b;
        b = r;
    }
    pass = percentage / a;
    block = (FULL_PERCENTAGE - percentage) / a;
}

bool isSampleBlocked(unsigned int counter, int pass, int block) {
    unsigned int cycle = static_cast<unsigned int>(pass) + static_cast<unsigned int>(block);
    if (cycle == 0) {
        return false;
    }
    // The first pass counters of each cycle pass. For example, with pass 3 and block 7, counter 4
    // is blocked.
    return counter % cycle >= static_cast<unsigned int>(pass);
}

}  // namespace config
}  // namespace ws
}  // namespace technology
