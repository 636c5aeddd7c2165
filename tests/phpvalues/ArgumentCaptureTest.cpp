// Argument capture over engine values built in the engine stand-in: scalars, strings, arrays,
// objects and resources, the masked positions, the limit of 31 positions, and the pooled
// buffers the built texts live in.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/Host.h"
#include "technology/php/ArgumentWrapper.h"
#include "technology/php/PhpHelper.h"

namespace {

// One argument: builds its zval in the request (null: an empty argument slot).
using Make = std::function<zval*()>;

// Allocates the zval in the request's memory. Every zval a test builds is released with
// zval_ptr_dtor before the test ends, so TearDown's leaked-block count stays 0.
zval* newZval() {
    zval* value;
    MAKE_STD_ZVAL(value);
    return value;
}

Make longValue(long n) {
    return [n] {
        zval* v = newZval();
        ZVAL_LONG(v, n);
        return v;
    };
}
Make doubleValue(double d) {
    return [d] {
        zval* v = newZval();
        ZVAL_DOUBLE(v, d);
        return v;
    };
}
Make boolValue(bool b) {
    return [b] {
        zval* v = newZval();
        ZVAL_BOOL(v, b);
        return v;
    };
}
Make nullValue() {
    return [] {
        zval* v = newZval();
        ZVAL_NULL(v);
        return v;
    };
}
Make stringValue(const std::string& s) {
    return [s] {
        zval* v = newZval();
        // The trailing 1 makes the engine copy the bytes, so the zval keeps its string after the
        // lambda's copy goes. Passing size() rather than relying on a terminator keeps the
        // embedded zero byte that one row needs.
        ZVAL_STRINGL(v, s.data(), s.size(), 1);
        return v;
    };
}
// Sets a long first so that the zval is initialised, then overwrites only its type tag. The rows
// use 8, 9 and 12, which capture renders as <CONSTANT>, <CONSTANT_ARRAY> and <UNRECOGNIZED>.
Make typeOnly(int type) {
    return [type] {
        zval* v = newZval();
        ZVAL_LONG(v, 0);
        v->type = static_cast<zend_uchar>(type);
        return v;
    };
}
Make emptySlot() {
    // The test pushes this null onto the stack like any argument, and capture must skip it: the
    // "empty slot skipped" row expects only L:1 and L:3.
    return [] { return static_cast<zval*>(nullptr); };
}
// Elements are built only when the array is built, inside the request. add_next_index_zval gives
// each element's reference to the array, so one zval_ptr_dtor on the outer value releases the
// whole tree.
Make arrayOf(std::vector<Make> elements) {
    return [elements] {
        zval* v = newZval();
        array_init(v);
        for (const Make& make : elements) {
            add_next_index_zval(v, make());
        }
        return v;
    };
}
// longs(3) builds [0, 1, 2], the same text that arrayText(3) writes.
Make longs(int count) {
    std::vector<Make> elements;
    for (int i = 0; i < count; ++i) {
        elements.push_back(longValue(i));
    }
    return arrayOf(elements);
}
// An exception object with the given message; its handle is the one of the request's first.
Make exceptionWithMessage(const std::string& message) {
    return [message] {
        TSRMLS_FETCH();
        zend_class_entry* base = zend_exception_get_default(TSRMLS_C);
        zval* v = newZval();
        v->type = IS_OBJECT;
        // The object comes from the default exception class's own create_object. The writable name
        // array and its length of 7 ("message") are what zend_update_property is called with.
        // After the property is stored, the local reference to text is dropped.
        v->value.obj = base->create_object(base TSRMLS_CC);
        zval* text = newZval();
        ZVAL_STRINGL(text, message.data(), message.size(), 1);
        char name[] = "message";
        zend_update_property(base, v, name, 7, text TSRMLS_CC);
        zval_ptr_dtor(&text);
        return v;
    };
}

// Only gStub's address is used, as the resource's payload; no shown code reads its content.
int gStub;

int stubResourceType() {
    // The static registers the "stub" type once per process, on the first call. Its null
    // destructors mean that releasing such a resource frees nothing.
    static const int type = zend_register_list_destructors_ex(nullptr, nullptr, "stub", 0);
    return type;
}

Make stubResource() {
    return [] {
        TSRMLS_FETCH();
#if BX_PHP_MINOR == 3
        const int id = zend_list_insert(&gStub, stubResourceType());
#else
        const int id = zend_list_insert(&gStub, stubResourceType() TSRMLS_CC);
#endif
        zval* v = newZval();
        v->type = IS_RESOURCE;
        // A resource zval carries its list id in the long slot.
        v->value.lval = id;
        return v;
    };
}

// A captured value as "<type>:<value>", so that a row's expectation is a list of texts.
std::string render(const agent::CapturedArgument& a) {
    switch (a.type) {
        case agent::CapturedArgument::TYPE_BOOL:
            return std::string("B:") + (a.value.boolValue ? "1" : "0");
        case agent::CapturedArgument::TYPE_DOUBLE:
            // std::to_string writes six decimals, so 2.5 renders as "D:2.500000".
            return "D:" + std::to_string(a.value.doubleValue);
        case agent::CapturedArgument::TYPE_LONG:
            return "L:" + std::to_string(a.value.longValue);
        case agent::CapturedArgument::TYPE_TEXT:
            // Every captured text must carry ccsid 1209, whatever the value it came from.
            EXPECT_EQ(1209, a.value.text.ccsid);
            return "T:" + std::string(a.value.text.data, static_cast<size_t>(a.value.text.length));
        default:
            return "?:" + std::to_string(a.type);
    }
}

// arrayText(100) runs past 250 characters. The "array text at the maximum" row expects its first
// 246 characters followed by "...]", 250 characters in all.
std::string arrayText(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(i);
    }
    return text + "]";
}

struct Row {
    const char* what;
    std::vector<Make> arguments;
    // Expected captured values in order; an entry starting with '~' is a regular expression.
    std::vector<std::string> expected;
    bool captureAll = true;
    std::set<int> indexes = {};
    // With -1 no position is masked. The level is handed to the wrapper: at level 1 a nested array
    // is written as [...], while at level 2 it is written in full.
    int masked = -1;
    int maxLength = 250;
    int level = 1;
    const char* function = nullptr;  // names given: the connect functions' passwords are masked
    bool atMaximum = false;          // every text exactly the maximum long
};

// Takes the row by value so that it can be used inline in the braced list that rows() returns.
Row exactlyAtMaximum(Row row) {
    row.atMaximum = true;
    return row;
}

class ArgumentCaptureTest : public ::testing::Test {
protected:
    // Each test runs in a request of its own. TearDown ends that request and demands no leaked
    // blocks, so a zval a test forgets to release fails that test.
    void SetUp() override { php5::Engine::requestStartup(php5::RequestInfo()); }
    void TearDown() override {
        php5::RequestResult end;
        php5::Engine::requestShutdown(end);
        EXPECT_EQ(0, end.leakedBlocks);
    }

    php5::host::Host host;
};

std::vector<Row> rows() {
    std::vector<Make> forty;
    std::vector<std::string> firstThirtyOne;
    // Forty arguments are built, but only the first 31 are expected back, since capture stops at
    // 31 positions.
    for (int i = 0; i < 40; ++i) {
        forty.push_back(longValue(i));
        if (i < 31) {
            firstThirtyOne.push_back("L:" + std::to_string(i));
        }
    }
    // At the default maximum of 250, the 300-character string comes back as its first 250
    // characters.
    const std::string longString(300, 's');
    const std::string full = arrayText(100);
    Row masked{"masked position", {stringValue("user"), stringValue("secret"), longValue(3)},
               {"T:user", "T:*****", "L:3"}};
    masked.masked = 1;
    Row indexes{"listed positions", {longValue(10), longValue(11), longValue(12)}, {"L:10", "L:12"}};
    indexes.captureAll = false;
    // Position 1 is not listed and position 7 lies past the three arguments, so only L:10 and L:12
    // are captured.
    indexes.indexes = {0, 2, 7};
    Row nothing{"no positions", {longValue(10)}, {}};
    nothing.captureAll = false;
    Row smallResource{"resource text at the maximum", {stubResource()}, {"~T:resource\\([0-9)]* ?\\.\\.\\.\\)"}};
    smallResource.atMaximum = true;
    // With a maximum of 16, the resource text must be exactly 16 characters long. Its id and type
    // name are therefore cut, and the text ends in "...)".
    smallResource.maxLength = 16;
    Row deeper{"array text two levels deep", {arrayOf({longValue(1), arrayOf({longValue(2), longValue(3)})})},
               {"T:[1, [2, 3]]"}};
    deeper.level = 2;
    Row password{"connect password under a prefix rule",
                 {stringValue("db"), stringValue("app"), stringValue("secret"), boolValue(true)},
                 {"T:db", "T:app", "T:*****", "B:1"}};
    password.function = "mysql_connect";
    Row otherFunction{"other functions keep their arguments", {stringValue("db"), stringValue("app"), stringValue("x")},
                      {"T:db", "T:app", "T:x"}};
    otherFunction.function = "mysql_select_db";
    Row maskedAndPassword{"the rule's mask and the password both",
                          {stringValue("h"), stringValue("u"), stringValue("p"), stringValue("d")},
                          {"T:h", "T:u", "T:*****", "T:*****"}};
    maskedAndPassword.masked = 3;
    maskedAndPassword.function = "mysqli_connect";
    // With a maximum of 0, both the string and the array capture as empty texts.
    Row zeroLength{"maximum 0", {stringValue("text"), longs(3)}, {"T:", "T:"}};
    zeroLength.maxLength = 0;
    return {
        {"scalars", {longValue(42), longValue(-7), doubleValue(2.5), boolValue(true), boolValue(false), nullValue()},
         {"L:42", "L:-7", "D:2.500000", "B:1", "B:0", "T:NULL"}},
        exactlyAtMaximum({"300-character string", {stringValue(longString)}, {"T:" + std::string(250, 's')}}),
        {"embedded zero byte", {stringValue(std::string("ab\0cd", 5))}, {"T:ab"}},
        {"short array", {arrayOf({longValue(1), stringValue("x"), nullValue(), boolValue(false)})},
         {"T:[1, x, NULL, false]"}},
        {"nested array at level 1", {arrayOf({longValue(1), arrayOf({longValue(2)})})}, {"T:[1, [...]]"}},
        deeper,
        exactlyAtMaximum({"array text at the maximum", {longs(100)}, {"T:" + full.substr(0, 246) + "...]"}}),
        {"object", {exceptionWithMessage("boom")}, {"~T:object\\(Exception\\)#[0-9]+ \\([0-9]+\\) \\{.*\\[\"message\"\\]=>boom .*\\}"}},
        exactlyAtMaximum({"object text at the maximum", {exceptionWithMessage(longString)},
                   {"~T:object\\(Exception\\)#[0-9]+ \\([0-9]+\\) \\{.*\\[\"message\"\\]=>s+\\.\\.\\.\\}"}}),
        {"resource", {stubResource()}, {"~T:resource\\([0-9]+\\) of type \\(stub\\)"}},
        smallResource,
        {"engine constants and unknown types", {typeOnly(8), typeOnly(9), typeOnly(12)},
         {"T:<CONSTANT>", "T:<CONSTANT_ARRAY>", "T:<UNRECOGNIZED>"}},
        masked,
        indexes,
        nothing,
        {"empty slot skipped", {longValue(1), emptySlot(), longValue(3)}, {"L:1", "L:3"}},
        {"40 arguments", forty, firstThirtyOne},
        password,
        otherFunction,
        maskedAndPassword,
        zeroLength,
    };
}

}  // namespace

TEST_F(ArgumentCaptureTest, CapturesEachValueAsTheRuleAsks) {
    TSRMLS_FETCH();
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.what);
        // Each row gets a fresh factory and pool built with the row's maximum, so buffers never
        // carry over between rows.
        RetValAndArgsWrapperFactory factory(row.maxLength);
        RetValAndArgsWrapperPool pool(&factory);
        Whitelist::Configure rule;
        rule.captureAllArguments = row.captureAll;
        rule.argumentIndexes = row.indexes;
        rule.maskedArgument = row.masked;

        std::vector<zval*> stack;
        for (const Make& make : row.arguments) {
            stack.push_back(make());
        }
        // The sentinel sits one slot past the last argument, so top can point at a real element of
        // the vector.
        stack.push_back(nullptr);  // what lies above the top is never read
        // top is the address of that null slot, row.arguments.size() slots past the first
        // argument. The count tells the wrapper how many slots lie below top.
        zval** top = stack.data() + row.arguments.size();
        {
            // The wrapper lives in an inner scope that closes before the zvals are released.
            // Captured strings can point straight into the engine's buffers, as the next test
            // shows.
            ArgumentWrapper wrapper(&pool, row.level);
            if (row.function != nullptr) {
                wrapper.captureArguments(&rule, top, row.arguments.size(), "", row.function TSRMLS_CC);
            } else {
                wrapper.captureArguments(&rule, top, row.arguments.size() TSRMLS_CC);
            }
            std::vector<std::string> captured;
            if (wrapper.getArguments() != nullptr) {
                for (size_t i = 0; i < wrapper.getArguments()->size(); ++i) {
                    captured.push_back(render(wrapper.getArguments()->get(i)));
                }
            }
            ASSERT_EQ(row.expected.size(), captured.size());
            for (size_t i = 0; i < captured.size(); ++i) {
                const std::string& expected = row.expected[i];
                if (expected[0] == '~') {
                    EXPECT_TRUE(std::regex_match(captured[i], std::regex(expected.substr(1)))) << captured[i];
                } else {
                    EXPECT_EQ(expected, captured[i]);
                }
                // The 2 is the "X:" prefix that render adds to every value. Only the rest of the
                // text is bounded by the maximum: 250 characters become 252.
                EXPECT_LE(captured[i].size(), 2u + static_cast<size_t>(row.maxLength)) << "bounded by the maximum";
                if (row.atMaximum) {
                    EXPECT_EQ(2u + static_cast<size_t>(row.maxLength), captured[i].size());
                }
            }
        }
        // The pushed sentinel and any empty slots are null and are skipped here. Every other
        // argument owns the zval tree that make() built.
        for (zval* value : stack) {
            if (value != nullptr) {
                zval_ptr_dtor(&value);
            }
        }
    }
}

TEST_F(ArgumentCaptureTest, StringsPointIntoTheEngineAndBuiltTextsIntoPooledBuffers) {
    TSRMLS_FETCH();
    RetValAndArgsWrapperFactory factory;
    RetValAndArgsWrapperPool pool(&factory);
    zval* text = stringValue("no copy")();
    zval* array = longs(3)();
    {
        ArgumentWrapper wrapper(&pool);
        const agent::CapturedArgument fromString = PhpHelper::zvalToCapturedArgument(wrapper, text TSRMLS_CC);
        // A string argument is captured as a pointer to the zval's own bytes. No buffer is taken
        // from the pool, which is still empty.
        EXPECT_EQ(Z_STRVAL_P(text), fromString.value.text.data);
        EXPECT_EQ(0u, pool.getCount());
        const agent::CapturedArgument fromArray = PhpHelper::zvalToCapturedArgument(wrapper, array TSRMLS_CC);
        EXPECT_EQ("[0, 1, 2]", std::string(fromArray.value.text.data, fromArray.value.text.length));
        // A built text is NUL-terminated just past its length.
        EXPECT_EQ('\0', fromArray.value.text.data[fromArray.value.text.length]);
        // A second conversion takes a second buffer while the first is still held. That is why two
        // buffers go back to the pool when the wrapper ends.
        PhpHelper::zvalToCapturedArgument(wrapper, array TSRMLS_CC);
    }
    EXPECT_EQ(2u, pool.getCount()) << "the wrapper hands its buffers back when it ends";
    {
        ArgumentWrapper wrapper(&pool);
        // This conversion takes one of the two pooled buffers, so one remains in the pool.
        PhpHelper::zvalToCapturedArgument(wrapper, array TSRMLS_CC);
        EXPECT_EQ(1u, pool.getCount()) << "and the next call reuses them";
    }
    zval_ptr_dtor(&text);
    zval_ptr_dtor(&array);
}

TEST_F(ArgumentCaptureTest, AnArrayThatHoldsItselfIsWrittenOnce) {
    TSRMLS_FETCH();
    zval* array = longs(2)();
    // The array holds a reference to itself, as $a[] = &$a leaves it.
    array->refcount__gc++;
    array->is_ref__gc = 1;
    add_next_index_zval(array, array);
    std::string text;
    // The conversion runs with level 3 and a maximum of 250. The inner occurrence of the array is
    // written as *RECURSION* instead of looping.
    PhpHelper::zvalToString(text, array, 3, 250 TSRMLS_CC);
    EXPECT_EQ("[0, 1, *RECURSION*]", text);
    EXPECT_EQ(0, Z_ARRVAL_P(array)->nApplyCount) << "the apply counter is restored";
    // Break the cycle before the release, which the stand-in does not collect.
    zend_hash_index_del(Z_ARRVAL_P(array), 2);
    zval_ptr_dtor(&array);
}
