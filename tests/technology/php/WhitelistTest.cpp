// Which rule a PHP call finds: exact, prefix, suffix and wildcard names at the file, class and
// function levels, the merge of several registrations on one name, and the masked passwords.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/AllocationCount.h"
#include "technology/php/common/ConnectPasswords.h"
#include "technology/php/common/Whitelist.h"
#include "technology/php/common/WhitelistComparator.h"

namespace {

// Functors are only carried by the whitelist, never called: distinct addresses stand for them.
char gFunctorTokens[4];
// Each token's address stands for one functor, and entersOf turns the address back into its index.
// Tokens 1 to 3 are used, since enter 0 means no functor.
EnterFunctor* enterFunctor(int n) { return reinterpret_cast<EnterFunctor*>(&gFunctorTokens[n]); }
ExitFunctor* exitFunctor(int n) { return reinterpret_cast<ExitFunctor*>(&gFunctorTokens[n]); }

// Matcher numbers as the cases below use them: 1 exact, 2 prefix, 3 suffix, 4 any. With an empty
// text, 4 is the wildcard; with a text, it acts as a prefix. 0 and 5 act as the wildcard.
struct Rule {
    const char* file;
    int fileMatcher;
    const char* className;
    int classMatcher;
    const char* function;
    int functionMatcher;
    const char* label;
    int enter = 0;  // 1..3: that functor token; 0 none
    // The expected maskedArgument, where -1 means no argument is masked.
    int masked = -1;
    // When true, the test passes an empty argument index set with capture-all; otherwise it passes
    // the set {0}.
    bool captureAll = false;
};

// No file, no class: an internal function rule.
Rule fn(const char* function, int matcher, const char* label) {
    // Empty file and class texts with exact matchers. The case "class without file is not a user
    // rule" shows that rules of this shape stay out of the user lookups.
    return Rule{"", 1, "", 1, function, matcher, label};
}
Rule method(const char* className, int classMatcher, const char* function, int matcher, const char* label) {
    return Rule{"", 1, className, classMatcher, function, matcher, label};
}
Rule fileRule(const char* file, int fileMatcher, const char* className, int classMatcher, const char* function,
              int matcher, const char* label) {
    return Rule{file, fileMatcher, className, classMatcher, function, matcher, label};
}
// Takes the rule by value, so the result is a changed copy and the caller's rule stays as it was.
Rule withSensor(Rule rule, int enter, int masked, bool captureAll) {
    rule.enter = enter;
    rule.masked = masked;
    rule.captureAll = captureAll;
    return rule;
}

// Chooses which Whitelist lookup lookUp calls. User lets the whitelist choose the file-function
// index or the file-class-function index from the class: per the cases, an empty or null class
// selects the function index.
enum class Find { Function, InternalMethod, UserFunction, UserMethod, User };

struct Lookup {
    Find kind;
    const char* file;
    const char* className;
    const char* function;
};

Lookup findFunction(const char* function) { return Lookup{Find::Function, nullptr, nullptr, function}; }
Lookup findMethod(const char* className, const char* function) {
    return Lookup{Find::InternalMethod, nullptr, className, function};
}
Lookup findUserFunction(const char* file, const char* function) {
    return Lookup{Find::UserFunction, file, nullptr, function};
}
Lookup findUserMethod(const char* file, const char* className, const char* function) {
    return Lookup{Find::UserMethod, file, className, function};
}
Lookup findUser(const char* file, const char* className, const char* function) {
    return Lookup{Find::User, file, className, function};
}

const Whitelist::Configure* lookUp(const Whitelist& whitelist, const Lookup& lookup) {
    switch (lookup.kind) {
        case Find::Function:
            return whitelist.findInternalFunction(lookup.function);
        case Find::InternalMethod:
            return whitelist.findInternalMethod(lookup.className, lookup.function);
        case Find::UserFunction:
            return whitelist.findUserFunction(lookup.file, lookup.function);
        case Find::UserMethod:
            return whitelist.findUserMethod(lookup.file, lookup.className, lookup.function);
        case Find::User:
            return whitelist.findUser(lookup.file, lookup.className, lookup.function);
    }
    // Reached only for a value outside the enum.
    return nullptr;
}

struct Case {
    const char* what;
    std::vector<Rule> rules;
    Lookup lookup;
    // The label of the rule found ("a|b": either), or null for no rule.
    const char* label;
    // The expected maskedArgument of the rule found.
    int masked = -1;
    // The enter functors of the rule found, as token numbers in list order.
    std::string enters = "";
};

// Subtracting the token array's base from the functor address gives its token number. For example,
// enterFunctor(1) followed by enterFunctor(2) gives "12".
std::string entersOf(const Whitelist::Configure& rule) {
    std::string text;
    for (EnterFunctor* functor : rule.enterFunctors) {
        text += std::to_string(reinterpret_cast<char*>(functor) - gFunctorTokens);
    }
    return text;
}

// Bars on both sides keep "a" from matching inside "ab". For example, the expected value "a|b"
// becomes "|a|b|", and a found "b" is searched as "|b|", which is present. An expected "" becomes
// "||", so it matches only an empty found label.
bool labelMatches(const char* expected, const std::string& found) {
    const std::string alternatives = std::string("|") + expected + "|";
    return alternatives.find("|" + found + "|") != std::string::npos;
}

}  // namespace

TEST(WhitelistTest, LookupsFindTheRuleOfTheirName) {
    // Proves the counter sees allocations on this thread, so that the zero expected after each
    // lookup below carries weight.
    if (bxtest::AllocationCount::available()) {
        bxtest::AllocationCount probe;
        delete new std::string(64, 'x');
        ASSERT_GT(probe.allocations(), 0u) << "the counter sees this thread's allocations";
    }
    // Search order per the cases: exact names, then prefixes, then suffixes, then the wildcard. A
    // class hit that lacks the function falls through to the next class kind, except that a suffix
    // class hit ends the search. A file suffix hit hides the wildcard file. Rules on one name
    // merge into one record, and their enter functors add up. A second wildcard replaces the
    // first. Known connect calls get a masked argument even without a sensor.
    const Case cases[] = {
        // Function level.
        {"exact function", {fn("strlen", 1, "a")}, findFunction("strlen"), "a"},
        {"exact is whole-name", {fn("strlen", 1, "a")}, findFunction("strlen2"), nullptr},
        {"exact is case-sensitive", {fn("strlen", 1, "a")}, findFunction("STRLEN"), nullptr},
        {"prefix", {fn("mysql_", 2, "p")}, findFunction("mysql_query"), "p"},
        {"prefix equal to the name", {fn("mysql_", 2, "p")}, findFunction("mysql_"), "p"},
        {"name shorter than the prefix", {fn("mysql_", 2, "p")}, findFunction("mysql"), nullptr},
        {"suffix", {fn("_connect", 3, "s")}, findFunction("mysql_connect"), "s"},
        {"name shorter than the suffix", {fn("_connect", 3, "s")}, findFunction("connect"), nullptr},
        {"exact before prefix", {fn("get", 2, "p"), fn("getName", 1, "e")}, findFunction("getName"), "e"},
        {"prefix before suffix", {fn("Name", 3, "s"), fn("get", 2, "p")}, findFunction("getName"), "p"},
        {"suffix before wildcard", {fn("", 4, "w"), fn("Name", 3, "s")}, findFunction("getName"), "s"},
        {"any with an empty text is the wildcard", {fn("", 4, "w")}, findFunction("anything"), "w"},
        {"any with a text is a prefix", {fn("get", 4, "g")}, findFunction("getName"), "g"},
        {"any with a text is a prefix (miss)", {fn("get", 4, "g")}, findFunction("setName"), nullptr},
        {"matcher 0 is the wildcard", {fn("foo", 0, "z")}, findFunction("bar"), "z"},
        {"matcher 5 is the wildcard", {fn("foo", 5, "z")}, findFunction("bar"), "z"},
        {"empty exact function is dropped", {fn("", 1, "d")}, findFunction(""), nullptr},
        {"empty prefix function is dropped", {fn("", 2, "d")}, findFunction("x"), nullptr},
        {"empty suffix function is dropped", {fn("", 3, "d")}, findFunction("x"), nullptr},
        {"dropped whatever else it gives", {fileRule("/a.php", 1, "A", 1, "", 1, "d")},
         findUserMethod("/a.php", "A", ""), nullptr},
        {"two prefixes of one name", {fn("get", 2, "a"), fn("getName", 2, "b")}, findFunction("getNameX"), "a|b"},
        {"two suffixes of one name", {fn("Name", 3, "a"), fn("tName", 3, "b")}, findFunction("getName"), "a|b"},
        {"prefix among unrelated texts", {fn("abc", 2, "a"), fn("abd", 2, "b"), fn("b", 2, "c"), fn("aa", 2, "d")},
         findFunction("abdz"), "b"},
        {"suffix among unrelated texts", {fn("xa", 3, "a"), fn("ya", 3, "b"), fn("b", 3, "c"), fn("za", 3, "d")},
         findFunction("wya"), "b"},
        {"suffix bytes above 127", {fn("\xc3\xa9", 3, "a"), fn("e", 3, "b")}, findFunction("caf\xc3\xa9"), "a"},

        // Class level.
        {"exact class", {method("PDO", 1, "query", 1, "c")}, findMethod("PDO", "query"), "c"},
        {"other class", {method("PDO", 1, "query", 1, "c")}, findMethod("PDOStatement", "query"), nullptr},
        {"a method rule is not a function rule", {method("PDO", 1, "query", 1, "c")}, findFunction("query"),
         nullptr},
        {"class prefix", {method("Zend_", 2, "log", 1, "c")}, findMethod("Zend_Log", "log"), "c"},
        {"class suffix, any function", {method("Controller", 3, "", 4, "c")},
         findMethod("IndexController", "indexAction"), "c"},
        {"exact class without the function falls to the prefixes",
         {method("Foo", 1, "a", 1, "x"), method("Fo", 2, "b", 1, "y")}, findMethod("Foo", "b"), "y"},
        {"prefix class without the function falls to the suffixes",
         {method("Fo", 2, "a", 1, "x"), method("oo", 3, "b", 1, "y")}, findMethod("Foo", "b"), "y"},
        {"a suffix class hit stays there", {method("Controller", 3, "index", 1, "a"), method("", 4, "", 4, "b")},
         findMethod("IndexController", "other"), nullptr},
        {"no class hit goes to the wildcard class", {method("Controller", 3, "index", 1, "a"), method("", 4, "", 4, "b")},
         findMethod("Model", "other"), "b"},
        {"class matcher 5 is the wildcard class", {method("X", 5, "f", 1, "w")}, findMethod("Y", "f"), "w"},

        // File level.
        {"exact file", {fileRule("/var/www/index.php", 1, "", 1, "main", 1, "f")},
         findUserFunction("/var/www/index.php", "main"), "f"},
        {"file suffix", {fileRule("index.php", 3, "", 1, "main", 1, "f")},
         findUserFunction("/var/www/index.php", "main"), "f"},
        {"file prefix, class suffix", {fileRule("/app/", 2, "Model", 3, "save", 1, "fm")},
         findUserMethod("/app/user.php", "UserModel", "save"), "fm"},
        {"file prefix, other file", {fileRule("/app/", 2, "Model", 3, "save", 1, "fm")},
         findUserMethod("/lib/user.php", "UserModel", "save"), nullptr},
        {"any file (empty text)", {fileRule("", 4, "A", 1, "f", 1, "wf")}, findUserMethod("/any.php", "A", "f"), "wf"},
        {"file suffix hit hides the wildcard file",
         {fileRule(".inc.php", 3, "X", 1, "g", 1, "a"), fileRule("", 4, "Y", 1, "h", 1, "b")},
         findUserMethod("/a.inc.php", "Y", "h"), nullptr},
        {"wildcard file without a suffix hit",
         {fileRule(".inc.php", 3, "X", 1, "g", 1, "a"), fileRule("", 4, "Y", 1, "h", 1, "b")},
         findUserMethod("/a.php", "Y", "h"), "b"},
        {"file without class is the file, function index", {fileRule("a.php", 3, "", 1, "f", 1, "uf")},
         findUserMethod("/x/a.php", "A", "f"), nullptr},
        {"empty class uses the file, function index", {fileRule("a.php", 3, "", 1, "f", 1, "uf")},
         findUser("/x/a.php", "", "f"), "uf"},
        {"null class uses the file, function index", {fileRule("a.php", 3, "", 1, "f", 1, "uf")},
         findUser("/x/a.php", nullptr, "f"), "uf"},
        {"a class uses the file, class, function index", {fileRule("a.php", 3, "A", 1, "f", 1, "um")},
         findUser("/x/a.php", "A", "f"), "um"},
        {"class without file is not a user rule", {method("A", 1, "f", 1, "c")}, findUser("/x/a.php", "A", "f"),
         nullptr},

        // Several registrations on one name.
        {"two sensors share one record",
         {withSensor(fn("mysql_query", 1, "first"), 1, -1, true), withSensor(fn("mysql_query", 1, "second"), 2, -1, false)},
         findFunction("mysql_query"), "second", -1, "12"},
        {"second wildcard replaces the first",
         {withSensor(method("A", 1, "", 4, "w1"), 1, -1, false), withSensor(method("A", 1, "x", 5, "w2"), 2, -1, false)},
         findMethod("A", "anything"), "w2", -1, "2"},
        {"configured rule keeps the sensor's mask",
         {withSensor(fn("mysql_connect", 1, ""), 1, 2, true), fn("mysql_connect", 1, "cfg")},
         findFunction("mysql_connect"), "cfg", 2, "1"},
        {"sensor after a configured rule masks",
         {fn("mysql_pconnect", 1, "cfg"), withSensor(fn("mysql_pconnect", 1, ""), 1, 2, true)},
         findFunction("mysql_pconnect"), "", 2, "1"},
        {"connect function masked without its sensor", {fn("mysqli_real_connect", 1, "cfg")},
         findFunction("mysqli_real_connect"), "cfg", 3},
        {"connect method masked without its sensor", {method("mysqli", 1, "real_connect", 1, "cfg")},
         findMethod("mysqli", "real_connect"), "cfg", 2},
        {"PDO constructor masked", {method("PDO", 1, "__construct", 1, "cfg")}, findMethod("PDO", "__construct"),
         "cfg", 2},
        {"Oracle connect masked", {fn("oci_pconnect", 1, "cfg")}, findFunction("oci_pconnect"), "cfg", 1},
        {"other constructors keep their arguments", {method("PDOStatement", 1, "__construct", 1, "cfg")},
         findMethod("PDOStatement", "__construct"), "cfg", -1},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh whitelist for each case, so no rule carries over from one case to the next.
        Whitelist whitelist;
        for (const Rule& r : c.rules) {
            // Exit and exception functors are null and report is true, so only the enter functor,
            // the label, the mask and the capture settings differ between rules.
            whitelist.addRule(r.file, r.fileMatcher, r.className, r.classMatcher, r.function, r.functionMatcher,
                              r.captureAll ? std::set<int>{} : std::set<int>{0}, r.captureAll, false,
                              r.enter != 0 ? enterFunctor(r.enter) : nullptr, nullptr, nullptr, r.label, true, r.masked);
        }
        const Whitelist::Configure* found;
        {
            // The counter is scoped to the lookup alone, so allocations made by addRule and by the
            // checks after it are not counted.
            bxtest::AllocationCount allocations;
            found = lookUp(whitelist, c.lookup);
            EXPECT_EQ(0u, allocations.allocations()) << "a lookup allocated";
        }
        // A null expected label means no rule may be found; continue skips the field checks, which
        // need a record.
        if (c.label == nullptr) {
            EXPECT_EQ(nullptr, found);
            continue;
        }
        // ASSERT returns from the whole test, so a missing rule also stops every case after this
        // one.
        ASSERT_NE(nullptr, found);
        EXPECT_TRUE(labelMatches(c.label, found->label)) << "found " << found->label;
        EXPECT_EQ(c.masked, found->maskedArgument);
        EXPECT_EQ(c.enters, entersOf(*found));
    }
}

TEST(WhitelistTest, MergedRecordTakesTheLastSettingsAndAllFunctors) {
    Whitelist whitelist;
    // The first registration has argument indexes {1, 2}, captureAll false, captureReturnValue
    // true, one exit functor and report true.
    whitelist.addRule("", 1, "", 1, "pg_query", 1, {1, 2}, false, true, enterFunctor(1), exitFunctor(1), nullptr,
                      "", true, -1);
    // The second registration, on the same exact name, changes each of those settings and adds
    // enter functor 2 without an exit functor.
    whitelist.addRule("", 1, "", 1, "pg_query", 1, {0}, true, false, enterFunctor(2), nullptr, nullptr, "label",
                      false, -1);
    const Whitelist::Configure* rule = whitelist.findInternalFunction("pg_query");
    ASSERT_NE(nullptr, rule);
    // Functor lists are appended across registrations: enter 1 then 2, plus the single exit from
    // the first registration.
    EXPECT_EQ("12", entersOf(*rule));
    ASSERT_EQ(1u, rule->exitFunctors.size());
    EXPECT_TRUE(rule->exceptionFunctors.empty());
    EXPECT_EQ(std::set<int>{0}, rule->argumentIndexes) << "assigned, not united";
    // The scalar settings and the label come from the later registration.
    EXPECT_TRUE(rule->captureAllArguments);
    EXPECT_FALSE(rule->captureReturnValue);
    EXPECT_FALSE(rule->report);
    EXPECT_STREQ("label", rule->label);
}

TEST(WhitelistTest, NamesArePooledAndResetEmptiesEverything) {
    Whitelist whitelist;
    whitelist.setCompileTimeSwitch(true);
    std::string name = "my_function";
    std::string label = "rule label";
    // Both texts come from strings that are overwritten right after, so the checks below only pass
    // if the whitelist keeps copies of its own.
    whitelist.addRule(nullptr, 1, nullptr, 1, name.c_str(), 1, {}, true, false, nullptr, nullptr, nullptr,
                      label.c_str(), true, -1);
    name.assign("overwritten");
    label.assign("overwritten");
    const Whitelist::Configure* rule = whitelist.findInternalFunction("my_function");
    ASSERT_NE(nullptr, rule);
    EXPECT_STREQ("rule label", rule->label);

    // Any file, an empty class and any function: a rule that catches every user function.
    whitelist.addRule("", 4, "", 1, "", 4, {}, true, false, nullptr, nullptr, nullptr, nullptr, true, -1);
    ASSERT_NE(nullptr, whitelist.findUserFunction("/a.php", "f"));
    // Reset drops both rules but leaves the compile-time switch as it was.
    whitelist.reset();
    EXPECT_EQ(nullptr, whitelist.findInternalFunction("my_function"));
    EXPECT_EQ(nullptr, whitelist.findUserFunction("/a.php", "f"));
    EXPECT_TRUE(whitelist.getCompileTimeSwitch()) << "request start copies the switches after a reset";
}

TEST(WhitelistTest, ComparatorsTreatAMatchingRuleTextAsEqual) {
    using WhitelistComparator::lookupKey;
    using WhitelistComparator::ruleKey;
    // Each comparator is a less-than; when it returns false both ways round, the set treats the
    // two keys as equal, and that is how a name finds its rule.
    const WhitelistComparator::StartsWith startsWith;
    const WhitelistComparator::EndsWith endsWith;
    // Rule texts among themselves: strcmp order, and the reverse order from the last byte.
    EXPECT_TRUE(startsWith(ruleKey("ab", 2), ruleKey("abc", 2)));
    EXPECT_FALSE(startsWith(ruleKey("abc", 2), ruleKey("ab", 2)));
    EXPECT_TRUE(endsWith(ruleKey("ba", 3), ruleKey("ab", 3))) << "a < b at the last byte";
    EXPECT_TRUE(endsWith(ruleKey("a", 3), ruleKey("xa", 3))) << "the shorter runs out first";
    // As a signed char, 0xE9 is negative, so it orders below 'e'.
    EXPECT_TRUE(endsWith(ruleKey("\xe9", 3), ruleKey("e", 3))) << "bytes compare as signed chars";
    // A name and a rule text it matches are equal either way round.
    EXPECT_FALSE(startsWith(ruleKey("get", 2), lookupKey("getName")));
    EXPECT_FALSE(startsWith(lookupKey("getName"), ruleKey("get", 2)));
    EXPECT_FALSE(endsWith(ruleKey("Name", 3), lookupKey("getName")));
    EXPECT_FALSE(endsWith(lookupKey("getName"), ruleKey("Name", 3)));
    // An empty suffix matches every name, the empty one included.
    EXPECT_FALSE(endsWith(ruleKey("", 3), lookupKey("anything")));
    EXPECT_FALSE(endsWith(lookupKey(""), ruleKey("", 3)));
    // A text longer than the name never matches it.
    EXPECT_TRUE(startsWith(lookupKey("get"), ruleKey("getName", 2)));
    EXPECT_TRUE(endsWith(lookupKey("Name"), ruleKey("tName", 3)));
}

TEST(WhitelistTest, ConnectPasswordPositions) {
    // A null class is treated like an empty one; both name plain functions.
    EXPECT_EQ(2, ConnectPasswords::position(nullptr, "mysql_connect"));
    EXPECT_EQ(2, ConnectPasswords::position("", "mysqli_connect"));
    EXPECT_EQ(3, ConnectPasswords::position("", "mysqli_real_connect"));
    EXPECT_EQ(2, ConnectPasswords::position("mysqli", "__construct"));
    EXPECT_EQ(2, ConnectPasswords::position("PDO", "__construct"));
    EXPECT_EQ(1, ConnectPasswords::position("", "oci_new_connect"));
    EXPECT_EQ(-1, ConnectPasswords::position("", "real_connect")) << "a method name alone is not the method";
    EXPECT_EQ(-1, ConnectPasswords::position("Other", "mysql_connect")) << "a method of another class";
    EXPECT_EQ(-1, ConnectPasswords::position("", "pg_connect")) << "masked inside its connection string";
    // A null function name gives -1.
    EXPECT_EQ(-1, ConnectPasswords::position("", nullptr));
}
