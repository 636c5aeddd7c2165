// Readable texts of engine values (objects with their property visibilities, recursion, the
// debug-info handler where the engine version has one), and the look-ups of objects, arrays,
// the session and the symbol table that hooks and sensors share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ModuleGlobalsSeam.h"
#include "agent/WebRequestEntryAttachment.h"
#include "engine/Engine.h"
#include "host/Host.h"
#include "technology/php/PhpHelper.h"
#include "technology/php/common/RetValAndArgsWrapper.h"
#include "technology/php/common/SessionAttributeNames.h"
#include "util/StringList.h"

namespace {

// Allocates an uninitialised zval whose reference count starts at one; the builders below fill it,
// and whoever keeps the result must drop that reference, because TearDown checks the request for
// leaked blocks.
zval* newZval() {
    zval* value;
    MAKE_STD_ZVAL(value);
    return value;
}
zval* longZval(long n) {
    zval* v = newZval();
    ZVAL_LONG(v, n);
    return v;
}
// With a last argument of 1, ZVAL_STRINGL copies the bytes into engine memory, so the std::string
// may go away once this returns.
zval* stringZval(const std::string& s) {
    zval* v = newZval();
    ZVAL_STRINGL(v, s.data(), s.size(), 1);
    return v;
}
zval* boolZval(bool b) {
    zval* v = newZval();
    ZVAL_BOOL(v, b);
    return v;
}

// Stores value under the exact (possibly mangled) key; the key's bytes without the zero.
void putProperty(zval* object, const std::string& key, zval* value) {
    // PHP 5 hash keys count their terminating zero, so "r" is stored with length 2. The table
    // keeps the pointer without adding a reference, so the value is released together with the
    // object.
    TSRMLS_FETCH();
    HashTable* table = Z_OBJ_HT_P(object)->get_properties(object TSRMLS_CC);
    zend_hash_update(table, key.c_str(), static_cast<zend_uint>(key.size() + 1), &value, sizeof(zval*), nullptr);
}

// Built with an explicit length of three, because a literal would end at its first zero byte.
// Prefixed to a name, it gives the key under which PHP 5 stores a protected property.
const std::string kProtected("\0*\0", 3);
// Gives zero, owner, zero, name; for ("A", "q") that is the four bytes under which a private q of
// class A is stored.
std::string privateKey(const std::string& owner, const std::string& name) {
    return std::string(1, '\0') + owner + std::string(1, '\0') + name;
}

// The hash hands its destructor the address of the slot, so the slot holds a zval* and its value's
// reference is dropped through that pointer.
void releaseZval(void* slot) { zval_ptr_dtor(static_cast<zval**>(slot)); }

// A debug-info handler that shows one made-up property in a temporary table.
HashTable* debugInfo(zval*, int* isTemp TSRMLS_DC) {
    *isTemp = 1;
    // The table is taken from emalloc because the caller is told by isTemp to destroy and free it,
    // which releases the one string through releaseZval.
    HashTable* table = static_cast<HashTable*>(emalloc(sizeof(HashTable)));
    zend_hash_init(table, 4, nullptr, releaseZval, 0);
    zval* shown = stringZval("from debug");
    // The length 6 counts the zero after "shown".
    zend_hash_update(table, "shown", 6, &shown, sizeof(zval*), nullptr);
    return table;
}

// Each test registers A and B (B extends A) and starts a request. Every zval a test makes must end
// up in made or inside something that is, or the leak check in TearDown fails.
class ValueTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        TSRMLS_FETCH();
        zend_class_entry a;
        INIT_CLASS_ENTRY(a, "A", nullptr);
        classA = zend_register_internal_class(&a TSRMLS_CC);
        zend_class_entry b;
        INIT_CLASS_ENTRY(b, "B", nullptr);
        classB = zend_register_internal_class_ex(&b, classA, nullptr TSRMLS_CC);
        // A copy of the standard handlers with only get_debug_info replaced, so an object switched
        // to it keeps the standard property table.
        debugHandlers = std_object_handlers;
        debugHandlers.get_debug_info = debugInfo;
        php5::Engine::requestStartup(php5::RequestInfo());
        // The globals point at members of the fixture; TearDown resets two of these pointers to
        // null before those members are destroyed.
        testGlobals().wrapperFactory = &factory;
        testGlobals().valueTextLevel = 1;
        testGlobals().sessionAttributeNames = &sessionNames;
    }
    void TearDown() override {
        // The values are released before requestShutdown so that the leak count taken there sees
        // them freed.
        for (zval* value : made) {
            zval_ptr_dtor(&value);
        }
        testGlobals().wrapperFactory = nullptr;
        testGlobals().sessionAttributeNames = nullptr;
        php5::RequestResult end;
        php5::Engine::requestShutdown(end);
        EXPECT_EQ(0, end.leakedBlocks);
    }

    // An object of class A or B, released at the end of the test.
    zval* object(zend_class_entry* ce) {
        TSRMLS_FETCH();
        zval* v = newZval();
        v->type = IS_OBJECT;
        // For these internal classes, create_object gives the standard object value, whose handle
        // appears after '#' in the texts.
        v->value.obj = ce->create_object(ce TSRMLS_CC);
        made.push_back(v);
        return v;
    }
    // A with a public r, a protected p, a private q and a numeric key.
    zval* objectWithVisibilities() {
        zval* v = object(classA);
        putProperty(v, "r", stringZval("x"));
        putProperty(v, kProtected + "p", longZval(1));
        putProperty(v, privateKey("A", "q"), longZval(2));
        return v;
    }
    // The level says how many nesting levels are written out in full, and maxLength cuts the text
    // to that many characters.
    std::string text(zval* value, int level, size_t maxLength = 250) {
        TSRMLS_FETCH();
        std::string out;
        PhpHelper::zvalToString(out, value, level, maxLength TSRMLS_CC);
        return out;
    }
    std::string handle(zval* value) { return std::to_string(Z_OBJ_HANDLE_P(value)); }

    php5::host::Host host;
    zend_class_entry* classA = nullptr;
    zend_class_entry* classB = nullptr;
    zend_object_handlers debugHandlers;
    RetValAndArgsWrapperFactory factory;
    SessionAttributeNames sessionNames;
    std::vector<zval*> made;
};

TEST_F(ValueTextTest, ObjectsAreWrittenWithTheirPropertiesAndVisibilities) {
    zval* plain = objectWithVisibilities();
    const std::string h = handle(plain);
    zval* numbered = object(classA);
    {
        TSRMLS_FETCH();
        HashTable* table = Z_OBJ_HT_P(numbered)->get_properties(numbered TSRMLS_CC);
        zval* value = boolZval(true);
        // An index update stores the integer key 5, which the text writes as [5] without quotes.
        zend_hash_index_update(table, 5, &value, sizeof(zval*), nullptr);
    }
    zval* referenced = object(classB);
    // The reference flag makes the text start with '&'; an object without properties ends after
    // its header, "(0)".
    referenced->is_ref__gc = 1;
    zval* array = newZval();
    array_init(array);
    made.push_back(array);
    zval* element = objectWithVisibilities();
    // The array takes over one reference and made holds the other, so both releases are needed for
    // the object to be freed.
    element->refcount__gc++;
    add_next_index_zval(array, element);

    struct Row {
        const char* what;
        zval* value;
        int level;
        size_t maxLength;
        std::string expected;
    };
    // At level 0 only the header with the property count is written. An array spends one level on
    // itself, so its object element gets only the header. The cut at 10 ends exactly after
    // "object(A)#".
    const Row rows[] = {
        {"public, protected and private", plain, 1, 250,
         "object(A)#" + h + " (3) {[\"r\"]=>x [\"p\":protected]=>1 [\"q\":\"A\":private]=>2 }"},
        {"level 0: the header only", plain, 0, 250, "object(A)#" + h + " (3)"},
        {"a numeric key", numbered, 1, 250, "object(A)#" + handle(numbered) + " (1) {[5]true }"},
        {"a reference without properties", referenced, 1, 250, "&object(B)#" + handle(referenced) + " (0)"},
        {"inside an array, one level less", array, 1, 250, "[object(A)#" + handle(element) + " (3)]"},
        {"cut within the header", plain, 1, 10, "object(A)#"},
        {"cut after a property, without the closing brace", plain, 1, 30,
         ("object(A)#" + h + " (3) {[\"r\"]=>x [\"p\":protected]=>1 ").substr(0, 30)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.expected, text(row.value, row.level, row.maxLength));
    }
}

TEST_F(ValueTextTest, AnObjectThatHoldsItselfIsWrittenOnce) {
    zval* self = object(classA);
    // The property table holds a second reference to the object, so the count is raised before the
    // object is stored into its own table.
    self->refcount__gc++;
    putProperty(self, "self", self);
    const std::string h = handle(self);
    // Although level 3 is asked for, the inner copy stops at *RECURSION* because the table is
    // already being walked.
    EXPECT_EQ("object(A)#" + h + " (1) {[\"self\"]=>object(A)#" + h + " (1)*RECURSION* }", text(self, 3));
    TSRMLS_FETCH();
    HashTable* table = Z_OBJ_HT_P(self)->get_properties(self TSRMLS_CC);
    // The text uses the table's apply counter to notice the cycle, so the counter must be back to
    // 0 afterwards or later walks would report recursion.
    EXPECT_EQ(0, table->nApplyCount) << "the apply counter is restored";
    // Removing the entry breaks the cycle, so TearDown's single release frees the object.
    zend_hash_del(table, "self", 5);  // the stand-in collects no cycles
}

TEST_F(ValueTextTest, TheDebugInfoHandlerShowsItsTableWhereTheEngineHasOne) {
    zval* shown = objectWithVisibilities();
    // Only this value's handler pointer changes; the properties stored by objectWithVisibilities
    // stay in place.
    shown->value.obj.handlers = &debugHandlers;
    const std::string h = handle(shown);
#if BX_PHP_MINOR >= 4
    // Where the handler is used, only its temporary table is shown, so the count is 1.
    EXPECT_EQ("object(A)#" + h + " (1) {[\"shown\"]=>from debug }", text(shown, 1));
#else
    // 5.3 has no debug-info handler: the property table is shown.
    EXPECT_EQ("object(A)#" + h + " (3) {[\"r\"]=>x [\"p\":protected]=>1 [\"q\":\"A\":private]=>2 }", text(shown, 1));
#endif
    // Without the handler the property table is shown in every version.
    shown->value.obj.handlers = &std_object_handlers;
    EXPECT_EQ("object(A)#" + h + " (3) {[\"r\"]=>x [\"p\":protected]=>1 [\"q\":\"A\":private]=>2 }", text(shown, 1));
}

TEST_F(ValueTextTest, PropertiesAreReadByTheirUnmangledNameWhateverTheirVisibility) {
    TSRMLS_FETCH();
    zval* value = objectWithVisibilities();
    struct Row {
        const char* name;
        const char* expected;  // null: not found
    };
    // The empty name is expected to find nothing, like an unknown one.
    const Row rows[] = {{"r", "x"}, {"p", "1"}, {"q", "2"}, {"missing", nullptr}, {"", nullptr}};
    for (int pass = 0; pass < 2; ++pass) {
        // Second pass: a debug-info handler with a temporary table; the property table serves.
        value->value.obj.handlers = pass == 0 ? &std_object_handlers : &debugHandlers;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (pass == 0 ? "" : " (debug info)"));
            zval* found = PhpHelper::readProperty(value, row.name TSRMLS_CC);
            if (row.expected == nullptr) {
                EXPECT_EQ(nullptr, found);
            } else {
                ASSERT_NE(nullptr, found);
                EXPECT_EQ(row.expected, text(found, 1));
            }
        }
    }
    // Puts the standard handlers back, so the object leaves the test as it came in.
    value->value.obj.handlers = &std_object_handlers;
    zval* notObject = longZval(3);
    made.push_back(notObject);
    // A value that is not an object yields null rather than a property.
    EXPECT_EQ(nullptr, PhpHelper::readProperty(notObject, "r" TSRMLS_CC));
}

TEST_F(ValueTextTest, InstanceChecksFollowTheClassTree) {
    TSRMLS_FETCH();
    zval* a = object(classA);
    zval* b = object(classB);
    zval* number = longZval(1);
    made.push_back(number);
    struct Row {
        zval* value;
        const char* className;
        bool expected;
    };
    // Class names match without regard to case ("a"), a subclass counts as its parent, and a null
    // value, a non-object or an unknown class gives false.
    const Row rows[] = {
        {a, "A", true}, {a, "a", true}, {b, "A", true}, {b, "B", true}, {a, "B", false},
        {a, "NoSuchClass", false}, {number, "A", false}, {nullptr, "A", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.className);
        EXPECT_EQ(row.expected, PhpHelper::isInstanceOf(row.value, row.className TSRMLS_CC));
    }
}

TEST_F(ValueTextTest, SensorLookupsFindPropertiesByTheirExactKeyAndType) {
    TSRMLS_FETCH();
    zval* value = object(classA);
    putProperty(value, kProtected + "host", stringZval("db.local"));
    putProperty(value, "port", longZval(5432));
    const std::string host = kProtected + "host";
    // These lookups take the raw key with its zero counted, here the protected prefix plus "host"
    // and a terminator.
    EXPECT_STREQ("db.local", getObjectStringProperty(value, host.c_str(), static_cast<int>(host.size() + 1) TSRMLS_CC));
    EXPECT_EQ(nullptr, getObjectStringProperty(value, "host", 5 TSRMLS_CC)) << "the key is exact, not unmangled";
    EXPECT_EQ(5432, getObjectLongProperty(value, "port", 5 TSRMLS_CC));
    // A long is read only from a long, so a string property gives 0; a resource lookup of a long
    // gives null.
    EXPECT_EQ(0, getObjectLongProperty(value, host.c_str(), static_cast<int>(host.size() + 1) TSRMLS_CC))
        << "a string is no long";
    EXPECT_EQ(nullptr, getObjectResourceProperty(value, "port", 5 TSRMLS_CC));
    EXPECT_NE(nullptr, getObjectProperty(value, "port", 5 TSRMLS_CC));
    EXPECT_EQ(nullptr, getObjectStringProperty(nullptr, "port", 5 TSRMLS_CC));
}

TEST_F(ValueTextTest, ArrayHelpersWalkTheElementsInOrder) {
    TSRMLS_FETCH();
    zval* array = newZval();
    array_init(array);
    made.push_back(array);
    add_assoc_zval_ex(array, "http_proxy", 11, stringZval("p"));
    add_assoc_zval_ex(array, "http_header", 12, stringZval("h"));
    zval* nested = newZval();
    array_init(nested);
    add_next_index_long(nested, 1);
    add_next_index_zval(array, nested);
    add_next_index_zval(array, boolZval(false));

    // Only "http_header" begins with the six bytes "http_h"; "http_proxy" differs at the sixth.
    zval* byPrefix = getArrayElementByKeyPrefix(array, "http_h", 6);
    ASSERT_NE(nullptr, byPrefix);
    EXPECT_EQ("h", text(byPrefix, 1));
    EXPECT_EQ(nullptr, getArrayElementByKeyPrefix(array, "ftp", 3));
    zval* number = longZval(0);
    made.push_back(number);
    EXPECT_EQ(nullptr, getArrayElementByKeyPrefix(number, "x", 1)) << "only arrays";

    util::StringList list;
    // The nested array is skipped and false is written as "false", so four elements give three
    // strings in their order.
    PhpHelper::arrayToStringList(array, list TSRMLS_CC);
    ASSERT_EQ(3u, list.size()) << "nested arrays are left out";
    EXPECT_STREQ("p", list[0].c_str());
    EXPECT_STREQ("h", list[1].c_str());
    EXPECT_STREQ("false", list[2].c_str());

    std::vector<zval*> elements;
    // All four elements are collected and their order is kept, so the nested array is third.
    EXPECT_EQ(4u, PhpHelper::collectArrayElements(array, elements));
    ASSERT_EQ(4u, elements.size());
    EXPECT_EQ(nested, elements[2]);
}

TEST_F(ValueTextTest, ValuesBecomeHeadersAndSessionVariablesAreCapturedByName) {
    TSRMLS_FETCH();
    // The session holds user and then cart, and the expected headers keep that order.
    php5::Engine::setSessionValue("user", "ann");
    php5::Engine::setSessionValue("cart", "3 items");
    struct Row {
        const char* what;
        std::vector<std::string> names;
        bool expected;
        std::vector<std::string> headers;  // "name=value"
    };
    const Row rows[] = {
        {"every variable", {"*"}, true, {"user=ann", "cart=3 items"}},
        {"the empty name means every variable", {""}, true, {"user=ann", "cart=3 items"}},
        {"by name", {"cart"}, true, {"cart=3 items"}},
        {"an unknown name adds nothing", {"nobody"}, false, {}},
        {"known and unknown", {"nobody", "user"}, true, {"user=ann"}},
        {"no names", {}, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The name set is rebuilt for each row. "*" and the empty name both capture every
        // variable, and the call returns true only when at least one header was added.
        sessionNames.clear();
        sessionNames.insert(row.names.begin(), row.names.end());
        agent::WebRequestEntryAttachment attachment(false);
        EXPECT_EQ(row.expected, PhpHelper::captureSessionAttributes(attachment TSRMLS_CC));
        std::vector<std::string> headers;
        for (size_t i = 0; i < attachment.getHeaders().size(); ++i) {
            const auto* pair = attachment.getHeaders()[i];
            headers.push_back(std::string(pair->key.c_str()) + "=" + pair->value.c_str());
        }
        EXPECT_EQ(row.headers, headers);
    }

    agent::WebRequestEntryAttachment attachment(false);
    zval* yes = boolZval(true);
    zval* no = boolZval(false);
    zval* list = newZval();
    array_init(list);
    add_next_index_long(list, 7);
    made.insert(made.end(), {yes, no, list});
    // Booleans become "true" and "false", and an array becomes its bracketed text, here "[7]".
    PhpHelper::addValueAsHeader("a", yes, attachment TSRMLS_CC);
    PhpHelper::addValueAsHeader("b", no, attachment TSRMLS_CC);
    PhpHelper::addValueAsHeader("c", list, attachment TSRMLS_CC);
    ASSERT_EQ(3u, attachment.getHeaders().size());
    EXPECT_STREQ("true", attachment.getHeaders()[0]->value.c_str());
    EXPECT_STREQ("false", attachment.getHeaders()[1]->value.c_str());
    EXPECT_STREQ("[7]", attachment.getHeaders()[2]->value.c_str());
}

TEST_F(ValueTextTest, TheFirstStringOfAGlobalArray) {
    TSRMLS_FETCH();
    php5::Engine::setSessionValue("first", "one");
    php5::Engine::setSessionValue("second", "two");
    // Like the other lookups, the length passed counts the zero after the name.
    EXPECT_STREQ("one", getFirstStringOfGlobalArray("_SESSION", sizeof "_SESSION" TSRMLS_CC));
    EXPECT_EQ(nullptr, getFirstStringOfGlobalArray("_NOTHING", sizeof "_NOTHING" TSRMLS_CC));
}

TEST_F(ValueTextTest, TheTerminationMessageAndTheDocumentRoot) {
    TSRMLS_FETCH();
    char buffer[128];
    agent::communication::TaggedString out{};
    // The message is written into the caller's buffer, and out points into that buffer rather than
    // to a copy.
    PhpHelper::getTerminationMessage(out, buffer, sizeof buffer, "f", "/srv/a.php", "C" TSRMLS_CC);
    EXPECT_EQ("Unexpected termination of execution of PHP script", std::string(out.data, out.length));
    EXPECT_EQ(buffer, out.data);
    EXPECT_EQ(1209, out.ccsid);

    char root[] = "/var/www";
    testGlobals().documentRoot = root;
    // The root "/var/www" is removed together with the following slash. Without a root, only the
    // leading slash of "/app/index.php" is dropped, which gives the same result.
    EXPECT_STREQ("app/index.php", PhpHelper::stripDocumentRoot("/var/www/app/index.php" TSRMLS_CC));
    testGlobals().documentRoot = nullptr;
    EXPECT_STREQ("app/index.php", PhpHelper::stripDocumentRoot("/app/index.php" TSRMLS_CC));
}

}  // namespace
