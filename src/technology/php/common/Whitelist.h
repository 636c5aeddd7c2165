#ifndef BX_TECHNOLOGY_PHP_COMMON_WHITELIST_H
#define BX_TECHNOLOGY_PHP_COMMON_WHITELIST_H

#include <apr.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "technology/php/common/WhitelistComparator.h"

class EnterFunctor;
class ExitFunctor;
class ExceptionFunctor;

// Decides for every PHP call whether it is instrumented and how: maps a (file, class, function)
// triple to the rule record of the sensors' callbacks and the capture settings. Built rarely
// (at a request start after a configuration change), looked up on every call, so lookups only
// hash and search over interned C strings and never allocate. One thread owns an instance.
class Whitelist {
public:
    // The rule record a lookup finds. Several registrations of one name share a record: the
    // functor lists grow in registration order, the settings are the last registration's,
    // except that a masked password position is never given up again.
    struct Configure {
        std::vector<EnterFunctor*> enterFunctors;  // not owned
        std::vector<ExitFunctor*> exitFunctors;
        std::vector<ExceptionFunctor*> exceptionFunctors;
        bool captureAllArguments = false;
        std::set<int> argumentIndexes;  // 0-based positions
        bool captureReturnValue = false;
        bool report = true;
        apr_int32_t maskedArgument = -1;  // position captured as "*****"; -1 none
        const char* label = "";  // pooled; empty for sensor rules
    };

    // The rules below one key, matched against a function name.
    class FunctionsObject {
    public:
        FunctionsObject();
        Configure& entry(const char* name, int matcher);
        // The rule for the name, the wildcard rule, or null.
        const Configure* find(const WhitelistComparator::Key& name) const;
        bool isEmpty() const;

    private:
        std::unordered_map<const char*, Configure, WhitelistComparator::WhitelistHash,
                           WhitelistComparator::WhitelistStrCmp>
            exact_;
        std::map<WhitelistComparator::Key, Configure, WhitelistComparator::StartsWith> startsWith_;
        std::map<WhitelistComparator::Key, Configure, WhitelistComparator::EndsWith> endsWith_;
        std::unique_ptr<Configure> wildcard_;
    };

    // The same four parts one level up: a first-level key (a file or a class name) leads to
    // the function rules below it. Inner is FunctionsObject, or ClassesObject for the file
    // level of the file, class, function index.
    template <typename Inner>
    class KeyedObject {
    public:
        KeyedObject();
        Inner& entry(const char* key, int matcher);
        template <typename... Names>
        const Configure* find(const WhitelistComparator::Key& key, const Names&... inner) const;

    private:
        std::unordered_map<const char*, Inner, WhitelistComparator::WhitelistHash,
                           WhitelistComparator::WhitelistStrCmp>
            exact_;
        std::map<WhitelistComparator::Key, Inner, WhitelistComparator::StartsWith> startsWith_;
        std::map<WhitelistComparator::Key, Inner, WhitelistComparator::EndsWith> endsWith_;
        Inner wildcard_;
    };

    using ClassesObject = KeyedObject<FunctionsObject>;
    using FilesObject = KeyedObject<ClassesObject>;

    Whitelist();
    virtual ~Whitelist();
    Whitelist(const Whitelist&) = delete;
    Whitelist& operator=(const Whitelist&) = delete;

    // Adds one rule. Names and label are copied into the string pool (null counts as empty);
    // matchers: 1 exact, 2 starts with, 3 ends with, 4 any (filed as starts with, and always
    // part of the rule); any other value files the name as the level's wildcard. A rule whose
    // function is not given is dropped. Null functors are skipped.
    void addRule(const char* file, int fileMatcher, const char* className, int classMatcher,
                 const char* function, int functionMatcher, const std::set<int>& argumentIndexes,
                 bool captureAllArguments, bool captureReturnValue, EnterFunctor* enter,
                 ExitFunctor* exit, ExceptionFunctor* exception, const char* label, bool report,
                 apr_int32_t maskedArgument);

    // Lookups: the matching rule, or null. Null names count as empty.
    const Configure* findUserMethod(const char* file, const char* className, const char* function) const;
    const Configure* findUserFunction(const char* file, const char* function) const;
    // findUserMethod when the class name is non-null and non-empty, else findUserFunction.
    const Configure* findUser(const char* file, const char* className, const char* function) const;
    const Configure* findInternalMethod(const char* className, const char* function) const;
    const Configure* findInternalFunction(const char* function) const;

    // Empties the four indexes and the string pool; the switches are left to the caller.
    void reset();

    // Copied from the PHP configuration after every reset: whether compilation times are
    // reported, and whether session attributes are captured.
    bool getCompileTimeSwitch() const { return compileTimeSwitch_; }
    void setCompileTimeSwitch(bool on) { compileTimeSwitch_ = on; }
    bool getSessionSwitch() const { return sessionSwitch_; }
    void setSessionSwitch(bool on) { sessionSwitch_ = on; }

private:
    const char* intern(const char* text);

    bool compileTimeSwitch_;
    bool sessionSwitch_;
    FilesObject fileClassFunction_;
    ClassesObject fileFunction_;
    ClassesObject classFunction_;
    FunctionsObject function_;
    std::set<std::string> pool_;
};

#endif
