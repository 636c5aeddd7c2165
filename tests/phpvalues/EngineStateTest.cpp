// What the helpers read of the engine's running state: the called function's name and include
// kind from the current frame, the current file, the Apache runtime probe; and the call records
// of call_user_func and call_user_func_array.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/Host.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "technology/php/PhpHelper.h"
#include "technology/php/StackParams.h"
#include "technology/php/common/RetValAndArgsWrapper.h"
#include "util/Log.h"

namespace {

// Each test runs inside one engine request. TearDown releases every zval the helpers made before
// it shuts the request down, because a value still held at shutdown would be counted in the leaked
// blocks the test expects to be zero.
class EngineStateTest : public ::testing::Test {
protected:
    void SetUp() override { php5::Engine::requestStartup(php5::RequestInfo()); }
    void TearDown() override {
        for (zval* value : made) {
            zval_ptr_dtor(&value);
        }
        php5::RequestResult end;
        php5::Engine::requestShutdown(end);
        EXPECT_EQ(0, end.leakedBlocks);
    }
    // Copies the bytes, with an explicit length, into a new string zval and records it in made so
    // TearDown releases it.
    zval* stringZval(const std::string& s) {
        zval* v;
        MAKE_STD_ZVAL(v);
        ZVAL_STRINGL(v, s.data(), s.size(), 1);
        made.push_back(v);
        return v;
    }
    // Appends each element at the next index, starting at 0, as a copied string; only the array is
    // recorded, so its elements are freed with it.
    zval* arrayZval(const std::vector<std::string>& elements) {
        zval* v;
        MAKE_STD_ZVAL(v);
        array_init(v);
        for (const std::string& element : elements) {
            add_next_index_stringl(v, element.data(), static_cast<zend_uint>(element.size()), 1);
        }
        made.push_back(v);
        return v;
    }

    php5::host::Host host;
    // Every zval from the two helpers and the objects array of the last test; TearDown releases
    // each exactly once, so a test must not release one of these itself.
    std::vector<zval*> made;
};

// A frame of the test's own as the engine's current one, for the length of a scope.
class CurrentFrame {
public:
    // All four engine structs start zeroed so fields a row leaves unset read as null or zero. The
    // constructor does not link them to each other; each test points frame at the sibling members
    // it needs. The saved frame is put back by the destructor, so these objects must be destroyed
    // in reverse order of creation.
    CurrentFrame() {
        std::memset(&frame, 0, sizeof frame);
        std::memset(&function, 0, sizeof function);
        std::memset(&opline, 0, sizeof opline);
        std::memset(&opArray, 0, sizeof opArray);
        TSRMLS_FETCH();
        saved_ = EG(current_execute_data);
        EG(current_execute_data) = &frame;
    }
    ~CurrentFrame() {
        TSRMLS_FETCH();
        EG(current_execute_data) = saved_;
    }
    // The test points function_state.function, opline and op_array at the members below; fields it
    // leaves alone stay null.
    zend_execute_data frame;
    zend_function function;
    zend_op opline;
    zend_op_array opArray;

private:
    zend_execute_data* saved_;
};

// Builds a fake current frame per row and checks the name and include kind that
// getCalledFunctionName reports, then repeats the call with no frame at all.
TEST_F(EngineStateTest, TheCalledFunctionIsNamedFromTheCurrentFrame) {
    TSRMLS_FETCH();
    char name[] = "helper";
    char file[] = "/srv/app/main.php";
    // named sets the function's name; opcode and includeType go into the current opline;
    // userFunctionWithFile makes the function a user function with a file; expectedKind is what
    // the helper writes through its pointer.
    struct Row {
        const char* what;
        bool named;
        int opcode;
        int includeType;
        bool userFunctionWithFile;
        const char* expected;
        int expectedKind;
    };
    // A function name wins over everything. Without one, an include-or-eval opline gives "eval"
    // with kind 0 for eval, or "<unknown3>" with kinds 1 to 4 for include, include_once, require
    // and require_once. A user function with a file gives the base name, so "/srv/app/main.php"
    // yields "main.php". Anything else gives "<unknown3>".
    const Row rows[] = {
        {"a named function", true, 0, 0, false, "helper", 0},
        {"eval", false, ZEND_INCLUDE_OR_EVAL, ZEND_EVAL, false, "eval", 0},
        {"include", false, ZEND_INCLUDE_OR_EVAL, ZEND_INCLUDE, false, "<unknown3>", 1},
        {"include_once", false, ZEND_INCLUDE_OR_EVAL, ZEND_INCLUDE_ONCE, false, "<unknown3>", 2},
        {"require", false, ZEND_INCLUDE_OR_EVAL, ZEND_REQUIRE, false, "<unknown3>", 3},
        {"require_once", false, ZEND_INCLUDE_OR_EVAL, ZEND_REQUIRE_ONCE, false, "<unknown3>", 4},
        {"other code: its file's base name", false, 0, 0, true, "main.php", 0},
        {"nothing known", false, 0, 0, false, "<unknown3>", 0},
    };
    // A fresh frame per row keeps one row's name, opcode or file from reaching the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CurrentFrame current;
        current.frame.function_state.function = &current.function;
        if (row.named) {
            current.function.common.function_name = name;
        }
        if (row.userFunctionWithFile) {
            current.function.type = ZEND_USER_FUNCTION;
            current.function.op_array.filename = file;
        }
        current.opline.opcode = static_cast<zend_uchar>(row.opcode);
        current.opline.extended_value = static_cast<zend_ulong>(row.includeType);
        current.frame.opline = &current.opline;
        // Starting at -1, outside the expected kinds 0 to 4, makes every row fail if the helper
        // never writes the kind.
        int kind = -1;
        EXPECT_STREQ(row.expected, PhpHelper::getCalledFunctionName(&kind TSRMLS_CC));
        EXPECT_EQ(row.expectedKind, kind);
    }
    // Every CurrentFrame is gone by now, so the engine's own frame is saved and cleared by hand,
    // then restored so the request shuts down with the frame it started with.
    zend_execute_data* saved = EG(current_execute_data);
    EG(current_execute_data) = nullptr;
    int kind = -1;
    EXPECT_STREQ("<unknown3>", PhpHelper::getCalledFunctionName(&kind TSRMLS_CC)) << "without a frame";
    EXPECT_EQ(0, kind);
    // With no frame, the current file name falls back to "<unknown1>" as well.
    EXPECT_STREQ("<unknown1>", PhpHelper::getCurrentFileName(TSRMLS_C));
    EG(current_execute_data) = saved;
}

// A frame without an op array gives "<unknown1>"; once the op array with a filename is linked, the
// full path comes back, not the base name the called-function helper uses.
TEST_F(EngineStateTest, TheCurrentFileIsTheFramesScript) {
    TSRMLS_FETCH();
    char file[] = "/srv/app/index.php";
    CurrentFrame current;
    EXPECT_STREQ("<unknown1>", PhpHelper::getCurrentFileName(TSRMLS_C)) << "a frame without code";
    current.opArray.filename = file;
    current.frame.op_array = &current.opArray;
    EXPECT_STREQ("/srv/app/index.php", PhpHelper::getCurrentFileName(TSRMLS_C));
}

// The log goes only to a file in a temporary directory, with the console off, at its finest level
// so the probe's detection message is written and can be read back.
TEST_F(EngineStateTest, TheApacheRuntimeProbeFindsTheOffsetWidthOfTheRuntimeInTheProcess) {
    bxtest::TempDir dir;
    util::Log log(nullptr);
    log.setConsoleLevel(util::Log::NONE);
    log.setLogFile(false, util::String(dir.file("probe.log").c_str()), util::Log::DEFAULT_MAX_FILE_SIZE, false, true);
    log.setLevel(util::Log::FINEST);
    // The probe must run first; getAprVariant reports what it detected.
    PhpHelper::probeAprVariant(&log);
    // This process runs the 64-bit offset runtime the agent links.
    EXPECT_EQ(8, PhpHelper::getAprVariant());
    bxtest::LogReader reader(&log);
    EXPECT_TRUE(reader.contains("Detected bo variant")) << reader.text();
}

// Builds call records from a class and function name and checks the display name, which is capped
// at 254 bytes, and the record's other starting values.
TEST_F(EngineStateTest, CallRecordsNameTheirFunctionWithinTheDisplayField) {
    RetValAndArgsWrapperFactory factory;
    RetValAndArgsWrapperPool pool(&factory);
    struct Row {
        std::string className;
        std::string function;
        std::string expected;
    };
    const std::string c251(251, 'c');
    const std::string c252(252, 'c');
    const std::string c300(300, 'c');
    // With 251 class bytes, 251 + 2 for "::" = 253 leaves one byte, so "function" becomes "f".
    // With 252, 252 + 2 = 254 leaves no byte, so the class stands alone. With 300, the class
    // itself is cut to 254.
    const Row rows[] = {
        {"Cart", "add", "Cart::add"},
        {c251, "function", c251 + "::f"},  // the function is cut to what is left of 254 bytes
        {c252, "function", c252},          // no room for "::" and a name
        {c300, "f", std::string(254, 'c')},
    };
    for (const Row& row : rows) {
        // Rows are told apart by class length, the one value that differs across all of them.
        SCOPED_TRACE(row.className.size());
        StackParams record(row.function.c_str(), row.className.c_str(), &pool, 0);
        EXPECT_EQ(row.expected, std::string(record.displayName));
        EXPECT_EQ(-1, record.entryId);
        EXPECT_STREQ("PHP internal", record.apiName);
        // The length kept is that of the whole class name, 300 for the last row, even where
        // displayName is cut.
        EXPECT_EQ(row.className.size(), record.classNameLength);
        EXPECT_EQ(nullptr, record.returnValue.get());
    }
    // A nonzero last argument gets a return-value wrapper from the pool; 0 leaves it null.
    StackParams withReturn("f", "C", &pool, 1);
    EXPECT_NE(nullptr, withReturn.returnValue.get());
}

// setArguments takes a pointer one past the last stack slot and a count that includes the
// callable; each record then exposes only the arguments of the function it will invoke.
TEST_F(EngineStateTest, CallRecordsPassTheInvokedFunctionsArguments) {
    RetValAndArgsWrapperFactory factory;
    RetValAndArgsWrapperPool pool(&factory);
    zval* callable = stringZval("strlen");
    zval* first = stringZval("a");
    zval* second = stringZval("b");
    {
        // call_user_func("strlen", "a", "b"): the two after the callable, ending at the same top.
        zval* stack[] = {callable, first, second, nullptr};
        // Three slots below top, callable first: the record keeps top and drops the callable from
        // the count, 3 to 2, so argumentTop[-2] is the first argument.
        StackCallUserFunc record("call_user_func", "", &pool, 0);
        record.setArguments(stack + 3, 3);
        EXPECT_EQ(stack + 3, record.argumentTop);
        EXPECT_EQ(2u, record.argumentCount);
        EXPECT_EQ(first, record.argumentTop[-2]);
    }
    {
        // call_user_func_array("strlen", ["a", "b"]): the array's elements.
        zval* list = arrayZval({"a", "b"});
        // The callable and one array, count 2: the count becomes the array's two elements and
        // argumentTop points past them, not into this stack, since [-2] reads "a".
        zval* stack[] = {callable, list, nullptr};
        StackCallUserFuncArray record("call_user_func_array", "", &pool, 0);
        record.setArguments(stack + 2, 2);
        ASSERT_EQ(2u, record.argumentCount);
        EXPECT_STREQ("a", Z_STRVAL_P(record.argumentTop[-2]));
        EXPECT_STREQ("b", Z_STRVAL_P(record.argumentTop[-1]));
        // Anything but a callable and one array gives no arguments.
        zval* notArray[] = {callable, first, nullptr};
        // The same record is reused: each call replaces the previous count, here with 0 because
        // the second slot is a string.
        record.setArguments(notArray + 2, 2);
        EXPECT_EQ(0u, record.argumentCount);
        zval* three[] = {callable, list, first, nullptr};
        record.setArguments(three + 3, 3);
        EXPECT_EQ(0u, record.argumentCount);
    }
}

// Resolves the invoked function and its class from the callable slot of a stack, for string
// callables and two-element arrays.
TEST_F(EngineStateTest, TheInvokedFunctionIsResolvedFromTheCallable) {
    TSRMLS_FETCH();
    zend_class_entry init;
    INIT_CLASS_ENTRY(init, "Basket", nullptr);
    // An internal class with no methods, registered only so an object's class can be named.
    zend_class_entry* basket = zend_register_internal_class(&init TSRMLS_CC);
    // [$basket, "add"]: the object's class names the method's.
    zval* instance;
    // The object is made through the class's own create_object handler and placed in the array as
    // its first element; only the array is recorded in made.
    MAKE_STD_ZVAL(instance);
    instance->type = IS_OBJECT;
    instance->value.obj = basket->create_object(basket TSRMLS_CC);
    zval* onObject;
    MAKE_STD_ZVAL(onObject);
    array_init(onObject);
    add_next_index_zval(onObject, instance);
    add_next_index_stringl(onObject, "add", 3, 1);
    made.push_back(onObject);

    struct Row {
        const char* what;
        zval* callable;
        const char* expected;
        const char* expectedClass;
    };
    // A plain name resolves to itself with no class, except fopen and file_get_contents, which
    // give null. A two-element array gives its second element as the method, with its first as the
    // class name or the object's class. Arrays of one or three elements give null.
    const Row rows[] = {
        {"a function name", stringZval("my_function"), "my_function", nullptr},
        {"a stream function is left to its own sensor", stringZval("fopen"), nullptr, nullptr},
        {"file_get_contents", stringZval("file_get_contents"), nullptr, nullptr},
        {"class name and method", arrayZval({"Cart", "add"}), "add", "Cart"},
        {"object and method", onObject, "add", "Basket"},
        {"an array of one", arrayZval({"Cart"}), nullptr, nullptr},
        {"an array of three", arrayZval({"a", "b", "c"}), nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The callable sits one below the last slot: top is stack + 2, count 2, position 0.
        zval* other = stringZval("x");
        zval* stack[] = {row.callable, other, nullptr};
        // Starting at "unset" makes every row show that the call wrote the class, null included.
        const char* className = "unset";
        const char* resolved = StackParams::resolveUserFuncName(stack + 2, 2, 0, &className TSRMLS_CC);
        if (row.expected == nullptr) {
            EXPECT_EQ(nullptr, resolved);
        } else {
            EXPECT_STREQ(row.expected, resolved);
        }
        if (row.expectedClass == nullptr) {
            EXPECT_EQ(nullptr, className);
        } else {
            EXPECT_STREQ(row.expectedClass, className);
        }
    }
    // Position 1 of a count of 1 is past the stack; the class pointer passed here is null, so this
    // case must not write through it.
    zval* stack[] = {stringZval("f"), nullptr};
    EXPECT_EQ(nullptr, StackParams::resolveUserFuncName(stack + 1, 1, 1, nullptr TSRMLS_CC))
        << "a position past the count";
}

}  // namespace
