/*
 * Builds the four kinds of PHP instrumentation rule and answers questions about their captured
 * argument positions. Each derived constructor passes the function fields up to InternalFunction
 * and adds its own condition. UserMethod goes through UserFunction to get the file condition, then
 * adds the class condition.
 */
#include "technology/php/config/InternalFunction.h"

#include "technology/php/config/PhpMatcher.h"

namespace technology {
namespace php {
namespace config {

InternalFunction::InternalFunction(const util::String& name, int matcher, bool captureReturnValue,
                                   const util::ArrayList<int>& argumentIndexes,
                                   const util::String& label)
    : name_(name),
      matcher_(matcher),
      label_(label),
      captureReturnValue_(captureReturnValue),
      argumentIndexes_(argumentIndexes) {}

// Delegates to the matcher rules: the name takes part when it is non-empty or when the matcher is
// Any. For example, an empty name with StartsWith has no function level.
bool InternalFunction::hasFunctionLevel() const {
    return PhpMatcher::isPartOfRule(matcher_, name_);
}

bool InternalFunction::capturesAllArguments() const {
    // The whole list is scanned, so a 0 anywhere in it, even after other positions, means all
    // arguments. An empty list captures none.
    for (int position : argumentIndexes_) {
        if (position == 0) {
            return true;
        }
    }
    return false;
}

// Positions are 1-based and index is 0-based. With the list {3, 0}, index 2 matches the 3 at once,
// and index 0 fails on the 3 and then returns true on the 0. With {3} alone, index 0 is not
// captured.
bool InternalFunction::capturesArgument(int index) const {
    for (int position : argumentIndexes_) {
        if (position == 0) {
            return true;
        }
        // 64-bit difference: a position of INT_MIN must not wrap into a valid index.
        if (static_cast<long long>(position) - 1 == index) {
            return true;
        }
    }
    return false;
}

InternalMethod::InternalMethod(const util::String& className, int classMatcher,
                               const util::String& name, int matcher, bool captureReturnValue,
                               const util::ArrayList<int>& argumentIndexes,
                               const util::String& label)
    : InternalFunction(name, matcher, captureReturnValue, argumentIndexes, label),
      className_(className),
      classMatcher_(classMatcher) {}

UserFunction::UserFunction(const util::String& fileName, int fileMatcher,
                           const util::String& name, int matcher, bool captureReturnValue,
                           const util::ArrayList<int>& argumentIndexes, const util::String& label)
    : InternalFunction(name, matcher, captureReturnValue, argumentIndexes, label),
      fileName_(fileName),
      fileMatcher_(fileMatcher) {}

// The file condition and function fields go through UserFunction; only the class condition is
// stored here.
UserMethod::UserMethod(const util::String& fileName, int fileMatcher,
                       const util::String& className, int classMatcher, const util::String& name,
                       int matcher, bool captureReturnValue,
                       const util::ArrayList<int>& argumentIndexes, const util::String& label)
    : UserFunction(fileName, fileMatcher, name, matcher, captureReturnValue, argumentIndexes,
                   label),
      className_(className),
      classMatcher_(classMatcher) {}

}  // namespace config
}  // namespace php
}  // namespace technology
