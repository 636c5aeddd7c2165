#include "technology/php/common/PhpAgentUtils.h"

void PhpAgentUtils::truncate(std::string& text, size_t maximum, char closing) {
    if (closing == '\0' || maximum < 4) {
        if (text.size() > maximum) {
            text.resize(maximum);
        }
        return;
    }
    const size_t cut = maximum - 4;
    if (text.size() > cut) {
        text.resize(cut);
        text.append("...");
        text.push_back(closing);
    }
}
