#ifndef BX_TECHNOLOGY_PHP_CONFIG_INTERNALFUNCTION_H
#define BX_TECHNOLOGY_PHP_CONFIG_INTERNALFUNCTION_H

#include "util/ArrayList.h"
#include "util/String.h"

namespace technology {
namespace php {
namespace config {

// One instrumentation rule for a function built into PHP or an extension. The other rule kinds
// add a class or file condition (or both) to these fields. Texts are shared copies; the
// argument positions are copied into storage sized to their count.
class InternalFunction {
public:
    InternalFunction(const util::String& name, int matcher, bool captureReturnValue,
                     const util::ArrayList<int>& argumentIndexes, const util::String& label);

    util::String getName() const { return name_; }
    int getMatcher() const { return matcher_; }
    util::String getLabel() const { return label_; }
    bool getCaptureReturnValue() const { return captureReturnValue_; }
    // 1-based positions of the captured arguments; 0 means all and ends the list.
    const util::ArrayList<int>& getArgumentIndexes() const { return argumentIndexes_; }

    // Whether the rule names a function at all: one with an empty name whose matcher is not
    // Any has no function level and is not filed.
    bool hasFunctionLevel() const;
    // Whether every argument is captured: a position 0 occurs in the list.
    bool capturesAllArguments() const;
    // Whether the argument at the 0-based index is captured. Positions after a 0 are never
    // reached; negative positions match no argument.
    bool capturesArgument(int index) const;

private:
    util::String name_;
    int matcher_;
    util::String label_;
    bool captureReturnValue_;
    util::ArrayList<int> argumentIndexes_;
};

// A rule for a method of a class built into PHP: the function fields and a class condition.
class InternalMethod : public InternalFunction {
public:
    InternalMethod(const util::String& className, int classMatcher, const util::String& name,
                   int matcher, bool captureReturnValue,
                   const util::ArrayList<int>& argumentIndexes, const util::String& label);

    util::String getClassName() const { return className_; }
    int getClassMatcher() const { return classMatcher_; }

private:
    util::String className_;
    int classMatcher_;
};

// A rule for a function defined in a PHP script: the function fields and a file condition.
class UserFunction : public InternalFunction {
public:
    UserFunction(const util::String& fileName, int fileMatcher, const util::String& name,
                 int matcher, bool captureReturnValue,
                 const util::ArrayList<int>& argumentIndexes, const util::String& label);

    util::String getFileName() const { return fileName_; }
    int getFileMatcher() const { return fileMatcher_; }

private:
    util::String fileName_;
    int fileMatcher_;
};

// A rule for a method of a class defined in a PHP script: file and class conditions.
class UserMethod : public UserFunction {
public:
    UserMethod(const util::String& fileName, int fileMatcher, const util::String& className,
               int classMatcher, const util::String& name, int matcher, bool captureReturnValue,
               const util::ArrayList<int>& argumentIndexes, const util::String& label);

    util::String getClassName() const { return className_; }
    int getClassMatcher() const { return classMatcher_; }

private:
    util::String className_;
    int classMatcher_;
};

}  // namespace config
}  // namespace php
}  // namespace technology

#endif
