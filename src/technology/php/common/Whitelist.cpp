/*
 * Builds and searches the four rule indexes of a Whitelist: file-class-function, file-function,
 * class-function and function alone. addRule interns every name in the string pool and decides
 * which levels a rule uses. It then walks each level's entry down to the function record and
 * merges the new settings and functors into it. Each level files a key in one of four slots chosen
 * from its matcher (exact, prefix, suffix or wildcard), and find tries them in that order. reset
 * must drop the indexes before the pool their keys point into.
 */
#include "technology/php/common/Whitelist.h"

#include "technology/php/common/ConnectPasswords.h"

using WhitelistComparator::Key;
using WhitelistComparator::lookupKey;
using WhitelistComparator::ruleKey;

namespace {

constexpr int kExact = 1;
constexpr int kStartsWith = 2;
constexpr int kEndsWith = 3;
constexpr int kAny = 4;
constexpr size_t kBucketHint = 10;

// Whether a level takes part in the rule: "any" always does (and is then filed as starts
// with), every other matcher only with a non-empty text.
bool given(const char* text, int& matcher) {
    // Example: a class given as empty text with matcher 4 still counts as given; the matcher
    // becomes 2, and slotOf then files the empty name as the level's wildcard.
    if (matcher == kAny) {
        matcher = kStartsWith;
        return true;
    }
    // At the function level a false result drops the whole rule; at the file and class levels it
    // leaves that level out.
    return text[0] != '\0';
}

// Where a key of one level is filed.
enum class Slot { Exact, StartsWith, EndsWith, Wildcard };

Slot slotOf(const char* text, int matcher) {
    switch (matcher) {
        case kExact:
            return Slot::Exact;
        case kStartsWith:
            // A prefix rule with an empty prefix is filed as the wildcard instead.
            return text[0] != '\0' ? Slot::StartsWith : Slot::Wildcard;
        case kEndsWith:
            return Slot::EndsWith;  // an empty suffix matches every name
        default:
            return Slot::Wildcard;
    }
}

}  // namespace

// ---- FunctionsObject ----

Whitelist::FunctionsObject::FunctionsObject() : exact_(kBucketHint) {}

Whitelist::Configure& Whitelist::FunctionsObject::entry(const char* name, int matcher) {
    switch (slotOf(name, matcher)) {
        case Slot::Exact:
            return exact_[name];
        case Slot::StartsWith:
            return startsWith_[ruleKey(name, kStartsWith)];
        case Slot::EndsWith:
            return endsWith_[ruleKey(name, kEndsWith)];
        case Slot::Wildcard:
            break;
    }
    // A second wildcard rule below the same key replaces the first, functors included.
    wildcard_.reset(new Configure());
    return *wildcard_;
}

const Whitelist::Configure* Whitelist::FunctionsObject::find(const Key& name) const {
    // The first slot that holds the name wins, in the order exact, prefix, suffix, wildcard; the
    // emptiness checks skip searching slots that hold no rules.
    if (!exact_.empty()) {
        const auto hit = exact_.find(name.name);
        if (hit != exact_.end()) {
            return &hit->second;
        }
    }
    if (!startsWith_.empty()) {
        const auto hit = startsWith_.find(name);
        if (hit != startsWith_.end()) {
            return &hit->second;
        }
    }
    if (!endsWith_.empty()) {
        const auto hit = endsWith_.find(name);
        if (hit != endsWith_.end()) {
            return &hit->second;
        }
    }
    return wildcard_.get();
}

bool Whitelist::FunctionsObject::isEmpty() const {
    return exact_.empty() && startsWith_.empty() && endsWith_.empty() && !wildcard_;
}

// ---- the keyed levels ----

template <typename Inner>
Whitelist::KeyedObject<Inner>::KeyedObject() : exact_(kBucketHint) {}

template <typename Inner>
Inner& Whitelist::KeyedObject<Inner>::entry(const char* key, int matcher) {
    switch (slotOf(key, matcher)) {
        case Slot::Exact:
            return exact_[key];
        case Slot::StartsWith:
            return startsWith_[ruleKey(key, kStartsWith)];
        case Slot::EndsWith:
            return endsWith_[ruleKey(key, kEndsWith)];
        case Slot::Wildcard:
            break;
    }
    return wildcard_;
}

template <typename Inner>
template <typename... Names>
const Whitelist::Configure* Whitelist::KeyedObject<Inner>::find(const Key& key, const Names&... inner) const {
    if (!exact_.empty()) {
        const auto hit = exact_.find(key.name);
        if (hit != exact_.end()) {
            // An exact or prefix key whose inner rules miss falls through to the next slot, so a
            // more general key can still match.
            if (const Configure* rule = hit->second.find(inner...)) {
                return rule;
            }
        }
    }
    if (!startsWith_.empty()) {
        const auto hit = startsWith_.find(key);
        if (hit != startsWith_.end()) {
            if (const Configure* rule = hit->second.find(inner...)) {
                return rule;
            }
        }
    }
    // A key that hits a suffix rule stays there, found or not.
    if (!endsWith_.empty()) {
        const auto hit = endsWith_.find(key);
        if (hit != endsWith_.end()) {
            return hit->second.find(inner...);
        }
    }
    // The wildcard level always exists as an object, so every lookup that gets here searches it;
    // that search returns null when it holds no rule.
    return wildcard_.find(inner...);
}

// The member templates are defined only in this file, so other files can link only against these
// two instantiations; another Inner type needs its own line here.
template class Whitelist::KeyedObject<Whitelist::FunctionsObject>;
template class Whitelist::KeyedObject<Whitelist::ClassesObject>;

// ---- Whitelist ----

Whitelist::Whitelist() : compileTimeSwitch_(false), sessionSwitch_(false) {}

Whitelist::~Whitelist() = default;

// The set keeps each text once, at an address that stays valid until pool_ is cleared, so equal
// names share one pointer and the maps can key on it.
const char* Whitelist::intern(const char* text) {
    return pool_.emplace(text != nullptr ? text : "").first->c_str();
}

void Whitelist::addRule(const char* file, int fileMatcher, const char* className, int classMatcher,
                        const char* function, int functionMatcher, const std::set<int>& argumentIndexes,
                        bool captureAllArguments, bool captureReturnValue, EnterFunctor* enter,
                        ExitFunctor* exit, ExceptionFunctor* exception, const char* label, bool report,
                        apr_int32_t maskedArgument) {
    // Pooling comes first, so the matcher tests and the indexes work on pooled pointers; a null
    // name becomes the empty string.
    const char* pooledFile = intern(file);
    const char* pooledClass = intern(className);
    const char* pooledFunction = intern(function);
    const char* pooledLabel = intern(label);

    if (!given(pooledFunction, functionMatcher)) {
        return;
    }
    // given may turn matcher 4 into 2, so the matchers passed on below are the filed ones.
    const bool hasClass = given(pooledClass, classMatcher);
    const bool hasFile = given(pooledFile, fileMatcher);

    FunctionsObject* functions;
    // The given levels choose the index: with both file and class the rule goes three levels deep,
    // with one of them two, and with neither into the function-only index.
    if (hasFile && hasClass) {
        functions = &fileClassFunction_.entry(pooledFile, fileMatcher).entry(pooledClass, classMatcher);
    } else if (hasFile) {
        functions = &fileFunction_.entry(pooledFile, fileMatcher);
    } else if (hasClass) {
        functions = &classFunction_.entry(pooledClass, classMatcher);
    } else {
        functions = &function_;
    }
    Configure& rule = functions->entry(pooledFunction, functionMatcher);

    // A configured capture rule merged onto a sensor's rule keeps the sensor's masked password,
    // and a connect function's password is masked even when no sensor registered it.
    apr_int32_t masked = maskedArgument;
    // Example: a sensor rule with masked position 1, followed by a configured rule passing -1 for
    // the same function, keeps 1.
    if (masked < 0) {
        masked = rule.maskedArgument;
    }
    // The connect-password position is looked up only for an exact function with an exact class or
    // none; a pattern rule keeps its negative value.
    if (masked < 0 && functionMatcher == kExact && (!hasClass || classMatcher == kExact)) {
        masked = ConnectPasswords::position(hasClass ? pooledClass : "", pooledFunction);
    }

    // These settings overwrite those of an earlier registration of the same record, while the
    // functor lists below only grow.
    rule.captureAllArguments = captureAllArguments;
    rule.argumentIndexes = argumentIndexes;
    rule.captureReturnValue = captureReturnValue;
    rule.report = report;
    rule.maskedArgument = masked;
    rule.label = pooledLabel;
    if (enter != nullptr) {
        rule.enterFunctors.push_back(enter);
    }
    if (exit != nullptr) {
        rule.exitFunctors.push_back(exit);
    }
    if (exception != nullptr) {
        rule.exceptionFunctors.push_back(exception);
    }
}

const Whitelist::Configure* Whitelist::findUserMethod(const char* file, const char* className,
                                                      const char* function) const {
    // The file level is searched first, then the class, then the function, each name wrapped by
    // lookupKey.
    return fileClassFunction_.find(lookupKey(file != nullptr ? file : ""),
                                   lookupKey(className != nullptr ? className : ""),
                                   lookupKey(function != nullptr ? function : ""));
}

const Whitelist::Configure* Whitelist::findUserFunction(const char* file, const char* function) const {
    return fileFunction_.find(lookupKey(file != nullptr ? file : ""), lookupKey(function != nullptr ? function : ""));
}

const Whitelist::Configure* Whitelist::findUser(const char* file, const char* className,
                                                const char* function) const {
    if (className != nullptr && className[0] != '\0') {
        return findUserMethod(file, className, function);
    }
    return findUserFunction(file, function);
}

const Whitelist::Configure* Whitelist::findInternalMethod(const char* className, const char* function) const {
    return classFunction_.find(lookupKey(className != nullptr ? className : ""),
                               lookupKey(function != nullptr ? function : ""));
}

// Internal functions use only the function-only index, so rules given with a file or class never
// match here.
const Whitelist::Configure* Whitelist::findInternalFunction(const char* function) const {
    return function_.find(lookupKey(function != nullptr ? function : ""));
}

void Whitelist::reset() {
    // The maps hold pointers into the pool: they go first.
    fileClassFunction_ = FilesObject();
    fileFunction_ = ClassesObject();
    classFunction_ = ClassesObject();
    function_ = FunctionsObject();
    pool_.clear();
}
