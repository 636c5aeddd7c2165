#ifndef BX_TECHNOLOGY_WS_CONFIG_SAMPLINGRATIO_H
#define BX_TECHNOLOGY_WS_CONFIG_SAMPLINGRATIO_H

namespace technology {
namespace ws {
namespace config {

// Sampling shares are int32 thousandths of a percent: 100000 is 100 %.
constexpr int FULL_PERCENTAGE = 100000;

// Turns a share into the shortest pass/block cycle: out of every pass + block requests the first
// pass go through. 100 % and above give 1/0, 0 and below 0/1, anything between the fraction
// p : (100000 - p) reduced by its greatest common divisor (25000 gives 1/3).
void reduceSamplingPercentage(int percentage, int& pass, int& block);

// Whether the counter value falls into the blocked part of a pass/block cycle. Both counts are
// taken as unsigned 32-bit values; an empty cycle blocks nothing.
bool isSampleBlocked(unsigned int counter, int pass, int block);

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
