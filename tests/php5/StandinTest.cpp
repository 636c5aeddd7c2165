// The stand-in engine and host, driven with a test extension of our own loaded by dlopen: the
// load checks, the lifecycle, each version's frames, bail-outs through a hook, and requests.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "host/Host.h"

namespace {

using php5::RequestInfo;
using php5::RequestResult;
using php5::Scenario;
using php5::Statement;
using php5::Value;
using php5::host::Host;

// Builds a Call statement that runs the named function with the given arguments when the scripted
// request reaches it.
Statement call(const std::string &name, std::vector<Value> args = {}) {
  Statement s;
  s.kind = Statement::Call;
  s.target = name;
  s.args = std::move(args);
  return s;
}

// Builds a statement of any other kind; target names the included file or the evals key, and stays
// empty for Exit.
Statement stmt(Statement::Kind kind, const std::string &target = "") {
  Statement s;
  s.kind = kind;
  s.target = target;
  return s;
}

// Opens the test extension itself before the host does and reads its log of lifecycle events
// through two exported functions, so every check compares against a text record.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Our own reference keeps the extension mapped when the host unloads it, so its record
    // stays readable after MSHUTDOWN.
    handle_ = dlopen(BX_TEST_EXTENSION, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(nullptr, handle_) << dlerror();
    record_ = reinterpret_cast<const char *(*)()>(dlsym(handle_, "bxtest_record"));
    clear_ = reinterpret_cast<void (*)()>(dlsym(handle_, "bxtest_clear"));
    // Emptying the log first means each test sees only its own entries.
    clear_();
  }
  void TearDown() override {
    // Ending the host first lets it shut the modules down while this reference still keeps the
    // library mapped.
    host_.reset();
    dlclose(handle_);
  }
  // The default ini turns bxtest.hook on, and tests that pass an empty map run without the
  // executor hook. An empty refusal string means the module was accepted.
  Host &start(std::map<std::string, std::string> ini = {{"bxtest.hook", "1"}}) {
    host_ = std::make_unique<Host>(ini);
    std::string refusal = host_->load(BX_TEST_EXTENSION);
    EXPECT_EQ("", refusal);
    EXPECT_TRUE(host_->startModules());
    return *host_;
  }
  std::string record() const { return record_(); }
  void clear() { clear_(); }

  std::unique_ptr<Host> host_;
  void *handle_ = nullptr;
  const char *(*record_)() = nullptr;
  void (*clear_)() = nullptr;
};

TEST_F(StandinTest, LoadsTheMatchingBuildAndRunsTheLifecycleInOrder) {
  // With no ini given, the record shows bxtest.hook=0, and no enter or leave lines appear in it.
  Host &host = start({});
  Scenario sc;
  sc.files["/index.php"] = {call("bxtest_greeting")};
  host.setScenario(sc);
  RequestResult r = host.request();
  EXPECT_FALSE(r.bailedOut);
  EXPECT_EQ(0, r.leakedBlocks);
  // The simulated extensions come first: the engine registers them at start-up.
  EXPECT_EQ("posix\nprobe\nbxtest\n<table>\nbxtest => enabled\n</table>\n", php5::Engine::moduleInfo());
  // Shutdown runs before the record is read so that MSHUTDOWN and the globals destructor appear in
  // it.
  host.shutdown();
  EXPECT_EQ("globals ctor\nMINIT type=1 number=3\nini bxtest.hook=0 stage=1\nRINIT 1\ngreeting args=0\n"
            "RSHUTDOWN\npost-deactivate\nMSHUTDOWN\nglobals dtor\n",
            record());
}

TEST_F(StandinTest, RefusesOtherApiLevelsOrThreadSafetyAndNonModules) {
  // A bare host with nothing loaded, so each refusal can be checked on its own.
  Host host;
  std::string refusal = host.load(BX_OTHER_EXTENSION);
  EXPECT_NE(std::string::npos, refusal.find("Module compiled with")) << refusal;
  zend_module_entry wrong{};
  wrong.zend_api = ZEND_MODULE_API_NO;
  wrong.name = "wrong";
  // The build ID carries the opposite thread-safety suffix to this build while the API number
  // matches, so only the build ID check can refuse it.
  wrong.build_id = BX_PHP_ZTS ? "API" BX_PHP_API_TEXT ",NTS" : "API" BX_PHP_API_TEXT ",TS";
  EXPECT_NE(std::string::npos, php5::Engine::registerModule(&wrong, nullptr).find("build ID")) << "thread safety";
  // An older API number is refused next and named in the message.
  wrong.zend_api = 20060613;
  EXPECT_NE(std::string::npos, php5::Engine::registerModule(&wrong, nullptr).find("module API=20060613"));
  // A real shared library with no module entry is rejected as invalid.
  EXPECT_NE(std::string::npos, host.load("libc.so.6").find("Invalid library"));
}

TEST_F(StandinTest, IniFileValuesOverrideDefaultsAndRuntimeChangesEndWithTheRequest) {
  Host &host = start({{"bxtest.greeting", "hey"}});
  char name[] = "bxtest.greeting";
  // sizeof name counts the NUL, as these ini lookups expect.
  EXPECT_STREQ("hey", zend_ini_string(name, sizeof name, 0));
  Scenario sc;
  sc.files["/index.php"] = {call("ini_set", {Value::of("bxtest.greeting"), Value::of("changed")})};
  host.setScenario(sc);
  host.request();
  // The ini_set inside the request is undone when the request ends, so the ini file value is back.
  EXPECT_STREQ("hey", zend_ini_string(name, sizeof name, 0));
  char unknown[] = "bxtest.none";
  // An unregistered directive gives a null pointer rather than an empty string.
  EXPECT_EQ(nullptr, zend_ini_string(unknown, sizeof unknown, 0));
}

// Nested user and internal calls, an include and eval'd code, seen from the executor hook.
TEST_F(StandinTest, ExecutorHookSeesEachVersionsFrames) {
  Host &host = start();
  Scenario sc;
  sc.files["/index.php"] = {call("outer", {Value::of(1), Value::of("two")}), stmt(Statement::Include, "/inc.php"),
                            stmt(Statement::Eval, "code")};
  sc.files["/inc.php"] = {call("bxtest_count", {Value::of(5)})};
  sc.functions["outer"] = {call("bxtest_count", {Value::of(3), Value::of(4)})};
  sc.evals["code"] = {call("call_user_func", {Value::of("bxtest_greeting")})};
  host.setScenario(sc);
  clear();
  RequestResult r = host.request();
  EXPECT_FALSE(r.bailedOut) << r.output;
#if BX_PHP_MINOR <= 4
  EXPECT_EQ("RINIT 1\n"
            "enter /index.php caller=none args=-1\n"
            "enter outer caller=/index.php args=2\n"
            "internal bxtest_count args=2 used=0\ncount 3 4 of 2\n"
            "leave outer\n"
            "enter /inc.php caller=/index.php args=-1\n"
            "internal bxtest_count args=1 used=0\ncount 5 0 of 1\n"
            "leave /inc.php\n"
            "enter (eval) caller=/index.php args=-1\n"
            "internal call_user_func args=1 used=0\ngreeting args=0\n"  // bypasses the internal hook
            "leave (eval)\n"
            "leave /index.php\nRSHUTDOWN\npost-deactivate\n",
            record());
#else
  EXPECT_EQ("RINIT 1\n"
            "enter /index.php caller=none args=-1 nested=0 current=callee\n"
            "enter outer caller=/index.php args=2 nested=0 current=callee\n"  // hooked: not nested
            "internal bxtest_count args=2 used=0 fci=0\ncount 3 4 of 2\n"
            "leave outer\n"
            "enter /inc.php caller=/index.php args=-1 nested=0 current=callee\n"
            "internal bxtest_count args=1 used=0 fci=0\ncount 5 0 of 1\n"
            "leave /inc.php\n"
            "enter (eval) caller=/index.php args=-1 nested=0 current=callee\n"
            "internal call_user_func args=1 used=0 fci=0\n"
            "internal bxtest_greeting args=0 used=1 fci=1\ngreeting args=0\n"
            "leave (eval)\n"
            "leave /index.php\nRSHUTDOWN\npost-deactivate\n",
            record());
#endif
  EXPECT_EQ(0, r.leakedBlocks);
}

// One bail-out scenario: the body of the function inner, a memory limit where 0 keeps the request
// default, and a fragment that must appear in the output.
struct BailCase {
  const char *name;
  std::vector<Statement> body;
  long memoryLimit;
  const char *output;
};

// Fatal errors, exit, the memory limit and an escaped exception unwind through the hook's own
// bail-out target; the request still ends in order and the next one runs.
TEST_F(StandinTest, BailOutCrossesTheHookAndTheRequestStillEnds) {
  Host &host = start();
  // The memory case asks for 4 MiB under a limit of 1024 * 1024 = 1048576 bytes, the figure the
  // expected message quotes.
  const BailCase cases[] = {
      {"fatal", {call("trigger_error", {Value::of("boom"), Value::of(E_USER_ERROR)})}, 0,
       "PHP Fatal error:  boom in /functions.php on line 2\n"},
      {"exit", {stmt(Statement::Exit)}, 0, ""},
      {"memory", {call("bx_alloc", {Value::of(4L * 1024 * 1024)})}, 1024 * 1024,
       "PHP Fatal error:  Allowed memory size of 1048576 bytes exhausted"},
      {"exception", {call("bx_throw", {Value::of("oops")})}, 0,
       "PHP Fatal error:  Uncaught exception 'Exception' with message 'oops'"},
  };
  for (const BailCase &c : cases) {
    SCOPED_TRACE(c.name);
    Scenario sc;
    sc.files["/index.php"] = {call("inner")};
    // index.php only calls inner, so every case unwinds through two frames.
    sc.functions["inner"] = c.body;
    host.setScenario(sc);
    RequestInfo info;
    if (c.memoryLimit) info.memoryLimit = c.memoryLimit;
    clear();
    RequestResult r = host.request(info);
    std::string seen = record();
    bool escaped = std::string(c.name) == "exception";
    EXPECT_EQ(!escaped || true, r.bailedOut);
    EXPECT_NE(std::string::npos, r.output.find(c.output)) << r.output;
    // Fatal error, exit and the memory limit unwind each frame through the hook's bail-out path,
    // inner first. The escaped exception instead leaves each frame normally and is thrown again in
    // the caller.
    if (!escaped) {
      EXPECT_NE(std::string::npos, seen.find("bailout inner\nbailout /index.php\nRSHUTDOWN\npost-deactivate\n"))
          << seen;
    } else {
      EXPECT_NE(std::string::npos, seen.find("throw new\nleave inner\nthrow again\nleave /index.php\nRSHUTDOWN\n"))
          << seen;
    }
    // An empty inner then runs a request that must end normally and leak nothing, showing the host
    // recovered.
    sc.functions["inner"] = {};
    host.setScenario(sc);
    RequestResult next = host.request();
    EXPECT_FALSE(next.bailedOut) << next.output;
    EXPECT_EQ(0, next.leakedBlocks);
  }
}

// Methods of an extension's class run with $this; a call marked as catching ends an exception
// raised in it or below it, and the script goes on.
TEST_F(StandinTest, MethodsAndCaughtExceptions) {
  Host &host = start();
  Scenario sc;
  // A call marked catches ends any exception raised in what it calls or below. Here the first
  // throw comes from inside thrower's body, and the second from the marked internal call itself.
  Statement caught = call("thrower");
  caught.catches = true;
  Statement caughtInternal = call("bx_throw", {Value::of("direct")});
  caughtInternal.catches = true;
  sc.files["/index.php"] = {call("BxTestClass::greet", {Value::of(1)}), caught, caughtInternal,
                            call("bxtest_count", {Value::of(1)})};
  sc.functions["thrower"] = {call("bx_throw", {Value::of("deep")}), call("bxtest_count", {Value::of(9)})};
  host.setScenario(sc);
  clear();
  RequestResult r = host.request();
  EXPECT_FALSE(r.bailedOut) << r.output;
  std::string seen = record();
  EXPECT_NE(std::string::npos, seen.find("method greet of BxTestClass args=1\n")) << seen;
  EXPECT_NE(std::string::npos, seen.find("throw new\nleave thrower\nthrow again\n")) << seen;
  // After the throw, the rest of thrower is skipped, so bxtest_count never logs 9.
  EXPECT_EQ(std::string::npos, seen.find("count 9")) << "the rest of the throwing function is skipped";
  // The last statement still runs after both caught exceptions, logging its count just before
  // index.php leaves.
  EXPECT_NE(std::string::npos, seen.find("count 1 0 of 1\nleave /index.php\n")) << seen;
  EXPECT_EQ(0, r.leakedBlocks);
}

TEST_F(StandinTest, RequestHeapReportsWhatARequestLeft) {
  Host &host = start({});
  Scenario sc;
  // Neither block is freed, so the request heap reports 2 leaked blocks at request end.
  sc.files["/index.php"] = {call("bx_alloc", {Value::of(100)}), call("bx_alloc", {Value::of(200)})};
  host.setScenario(sc);
  EXPECT_EQ(2, host.request().leakedBlocks);
}

// Holds the previous compile hook, saved so recordCompile can chain to it and the test can put it
// back.
zend_op_array *(*g_compile)(zend_file_handle *, int TSRMLS_DC) = nullptr;
// What each compilation gave: the opcodes and the file (the array itself ends with its request).
std::vector<std::pair<const zend_op *, std::string>> g_compiled;
zend_op_array *recordCompile(zend_file_handle *fh, int type TSRMLS_DC) {
  zend_op_array *oa = g_compile(fh, type TSRMLS_CC);
  // A failed compile gives null and is not recorded.
  if (oa) g_compiled.emplace_back(oa->opcodes, oa->filename);
  return oa;
}

TEST_F(StandinTest, OpcodeCacheServesCopiesWithoutCompilingUntilAFileIsInvalidated) {
  Host &host = start({{"opcache.enable", "1"}});
  Scenario sc;
  sc.files["/index.php"] = {call("bxtest_count", {Value::of(1)})};
  host.setScenario(sc);
  g_compiled.clear();
  g_compile = zend_compile_file;
  // Wrapping the hook shows each real compilation while the engine still gets the saved hook's
  // result.
  zend_compile_file = recordCompile;
  host.request();
  ASSERT_EQ(1u, g_compiled.size());
  const zend_op *opcodes = g_compiled[0].first;
  g_compiled.clear();
  host.request();
  EXPECT_TRUE(g_compiled.empty()) << "a cached file is served without compiling";
  // Invalidation drops the cached entry, so the next request compiles again and produces another
  // opcode array.
  php5::Engine::invalidateCachedFile("/index.php");
  host.request();
  ASSERT_EQ(1u, g_compiled.size());
  EXPECT_NE(opcodes, g_compiled[0].first);
  EXPECT_EQ("/index.php", g_compiled[0].second);
  zend_compile_file = g_compile;
}

TEST_F(StandinTest, HeadersStatusServerVariablesSessionAndStreamContexts) {
  Host &host = start({});
  Scenario sc;
  // By default header replaces an earlier one with the same name, so X-One: 2 wins. X-Two: b is
  // sent with the replace flag set to 0.
  sc.files["/index.php"] = {call("header", {Value::of("X-One: 1")}), call("header", {Value::of("X-One: 2")}),
                            call("header", {Value::of("X-Two: b"), Value::of(0L)}),
                            call("http_response_code", {Value::of(404)})};
  host.setScenario(sc);
  RequestResult r = host.request();
  EXPECT_EQ((std::vector<std::string>{"X-One: 2", "X-Two: b"}), r.headers);
  EXPECT_EQ(404, r.responseCode);

  // Inside a request: $_SERVER, the session store and a stream context.
  TSRMLS_FETCH();
  RequestInfo info;
  info.uri = "/shop?id=3";
  info.headers["Host"] = "example.test";
  // Starting the request by hand lets the checks below run inside it. requestShutdown at the end
  // closes it and reports leaks.
  php5::Engine::requestStartup(info);
  zval **server;
  ASSERT_EQ(SUCCESS, zend_hash_find(&EG(symbol_table), "_SERVER", sizeof("_SERVER"), reinterpret_cast<void **>(&server)));
  zval **host_;
  // The Host request header appears in $_SERVER as HTTP_HOST.
  ASSERT_EQ(SUCCESS, zend_hash_find(Z_ARRVAL_P(*server), "HTTP_HOST", sizeof("HTTP_HOST"), reinterpret_cast<void **>(&host_)));
  EXPECT_STREQ("example.test", Z_STRVAL_P(*host_));
  // request_uri keeps the query string as given.
  EXPECT_STREQ("/shop?id=3", SG(request_info).request_uri);

  zval **value;
  char key[] = "user";
  // The session lookup takes the name length without the NUL, unlike the hash calls. It fails
  // until the value is set.
  EXPECT_EQ(FAILURE, php_get_session_var(key, 4, &value TSRMLS_CC));
  php5::Engine::setSessionValue("user", "alice");
  ASSERT_EQ(SUCCESS, php_get_session_var(key, 4, &value TSRMLS_CC));
  EXPECT_STREQ("alice", Z_STRVAL_P(*value));

#if BX_PHP_MINOR == 3
  php_stream_context *ctx = php_stream_context_alloc();
  int type = php_le_stream_context();
#else
  php_stream_context *ctx = php_stream_context_alloc(TSRMLS_C);
  int type = php_le_stream_context(TSRMLS_C);
#endif
  zval option;
  // The last argument 1 copies the literal into request memory, which is freed below.
  ZVAL_STRINGL(&option, "X-A: b", 6, 1);
  EXPECT_EQ(SUCCESS, php_stream_context_set_option(ctx, "http", "header", &option));
  _efree(option.value.str.val);  // the context keeps its own copy
  ASSERT_EQ(SUCCESS, php_stream_context_get_option(ctx, "http", "header", &value));
  EXPECT_STREQ("X-A: b", Z_STRVAL_P(*value));
  int found = 0;
  // Looking the context's resource id back up gives the context itself and sets found to the
  // stream-context type.
  EXPECT_EQ(ctx, _zend_list_find(ctx->rsrc_id, &found TSRMLS_CC));
  EXPECT_EQ(type, found);
  EXPECT_STREQ("stream-context", zend_rsrc_list_get_rsrc_type(ctx->rsrc_id TSRMLS_CC));
  RequestResult end;
  php5::Engine::requestShutdown(end);
  EXPECT_EQ(0, end.leakedBlocks);
}

TEST_F(StandinTest, ObjectsPropertiesResourcesAndCallsFromExtensionCode) {
  start({});
  TSRMLS_FETCH();
  php5::Engine::requestStartup(RequestInfo());
  // An exception object: class, properties, instanceof.
  char text[] = "message text", messageName[] = "message", codeName[] = "code";  // 5.3/5.4 take char *
  zend_class_entry *base = zend_exception_get_default(TSRMLS_C);
  zval *ex;
  MAKE_STD_ZVAL(ex);
  ex->type = IS_OBJECT;
  // The class's create_object handler builds the object that the zval now points at.
  ex->value.obj = base->create_object(base TSRMLS_CC);
  zval *textValue;
  MAKE_STD_ZVAL(textValue);
  ZVAL_STRINGL(textValue, text, std::strlen(text), 1);
  zend_update_property(base, ex, messageName, 7, textValue TSRMLS_CC);
  // The property holds its own reference, so dropping this one leaves the message alive.
  zval_ptr_dtor(&textValue);
  EXPECT_EQ(base, zend_get_class_entry(ex TSRMLS_CC));
  // Class lookup ignores case: "EXCEPTION" with length 9 finds the default exception class.
  EXPECT_EQ(base, zend_fetch_class("EXCEPTION", 9, 0 TSRMLS_CC));
  EXPECT_TRUE(instanceof_function(base, base TSRMLS_CC));
  // The 1 asks for a silent read, with no notice if the property were missing.
  zval *message = zend_read_property(base, ex, messageName, 7, 1 TSRMLS_CC);
  EXPECT_STREQ("message text", Z_STRVAL_P(message));
  zval *code;
  MAKE_STD_ZVAL(code);
  ZVAL_LONG(code, 9);
  zend_update_property(base, ex, codeName, 4, code TSRMLS_CC);
  zval_ptr_dtor(&code);
  EXPECT_EQ(9, Z_LVAL_P(zend_read_property(base, ex, codeName, 4, 1 TSRMLS_CC)));
  EXPECT_NE(nullptr, zend_object_store_get_object(ex TSRMLS_CC));
  // This drops the last reference, so the object is freed before the request ends and no block
  // leaks.
  zval_ptr_dtor(&ex);

  // A resource fetched by type.
  static int stub;
  // A resource type with no destructors, registered under module number 0.
  int type = zend_register_list_destructors_ex(nullptr, nullptr, "stub", 0);
#if BX_PHP_MINOR == 3
  int id = zend_list_insert(&stub, type);
#else
  int id = zend_list_insert(&stub, type TSRMLS_CC);
#endif
  zval rsrc;
  rsrc.type = IS_RESOURCE;
  rsrc.value.lval = id;
  zval *rsrcPtr = &rsrc;
  int found = 0;
#if BX_PHP_ZTS
  // With -1 as the default id, the id is taken from the zval. Asking for a type the resource does
  // not have gives null.
  EXPECT_EQ(&stub, zend_fetch_resource(&rsrcPtr, tsrm_ls, -1, "stub", &found, 1, type));
  EXPECT_EQ(nullptr, zend_fetch_resource(&rsrcPtr, tsrm_ls, -1, "other", &found, 1, type + 100));
#else
  EXPECT_EQ(&stub, zend_fetch_resource(&rsrcPtr, -1, "stub", &found, 1, type));
  EXPECT_EQ(nullptr, zend_fetch_resource(&rsrcPtr, -1, "other", &found, 1, type + 100));
#endif
  EXPECT_EQ(type, found);
  EXPECT_STREQ("stub", zend_rsrc_list_get_rsrc_type(id TSRMLS_CC));

  // Calling a function of the extension through the engine.
  zval name;
  // The last argument 0 makes the name point at the literal without a copy, so it is never freed.
  ZVAL_STRINGL(&name, "bxtest_count", 12, 0);
  zval *a, *b;
  MAKE_STD_ZVAL(a);
  ZVAL_LONG(a, 2);
  MAKE_STD_ZVAL(b);
  ZVAL_LONG(b, 5);
  // call_user_function_ex takes the arguments as pointers to zval pointers.
  zval **params[] = {&a, &b};
  zval *result = nullptr;
  EXPECT_TRUE(zend_is_callable(&name, 0, nullptr TSRMLS_CC));
  ASSERT_EQ(SUCCESS, call_user_function_ex(EG(function_table), nullptr, &name, &result, 2, params, 0,
                                           nullptr TSRMLS_CC));
  // Arguments 2 and 5 give 7.
  EXPECT_EQ(7, Z_LVAL_P(result));
  zval_ptr_dtor(&result);
  zval_ptr_dtor(&a);
  zval_ptr_dtor(&b);
  RequestResult end;
  php5::Engine::requestShutdown(end);
  EXPECT_EQ(0, end.leakedBlocks);
}

// A mangled name puts a NUL, the class (or * for protected) and another NUL before the property,
// while a plain name has no class part.
TEST(MangledNames, SplitIntoClassAndProperty) {
  struct Case {
    std::string mangled;
    const char *cls;
    const char *prop;
  };
  // The lengths 7 and 10 are given explicitly because the strings hold NULs that would otherwise
  // end them.
  const Case cases[] = {{"plain", nullptr, "plain"},
                        {std::string("\0*\0prot", 7), "*", "prot"},
                        {std::string("\0Shop\0priv", 10), "Shop", "priv"}};
  for (const Case &c : cases) {
    const char *cls = nullptr;
    const char *prop = nullptr;
#if BX_PHP_MINOR == 3
    ASSERT_EQ(SUCCESS, zend_unmangle_property_name(const_cast<char *>(c.mangled.data()),
                                                   static_cast<int>(c.mangled.size()), const_cast<char **>(&cls),
                                                   const_cast<char **>(&prop)));
#elif BX_PHP_MINOR == 4
    ASSERT_EQ(SUCCESS, zend_unmangle_property_name(c.mangled.data(), static_cast<int>(c.mangled.size()), &cls, &prop));
#else
    int len = 0;
    ASSERT_EQ(SUCCESS,
              zend_unmangle_property_name_ex(c.mangled.data(), static_cast<int>(c.mangled.size()), &cls, &prop, &len));
    EXPECT_EQ(static_cast<int>(std::strlen(c.prop)), len);
#endif
    EXPECT_STREQ(c.prop, prop);
    if (c.cls) {
      EXPECT_STREQ(c.cls, cls);
    } else {
      EXPECT_EQ(nullptr, cls);
    }
  }
}

// The host forks after MINIT; the child serves requests (in four threads on thread-safe builds)
// with its own copy of the module globals.
TEST_F(StandinTest, ForkedChildServesRequests) {
  Host &host = start({});
  Scenario sc;
  sc.files["/index.php"] = {call("bxtest_count", {Value::of(2)})};
  host.setScenario(sc);
  // One request in the parent before the fork leaves the RINIT counter at 1 in the globals the
  // child copies.
  host.request();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    clear();
    int failures = 0;
#if BX_PHP_ZTS
    Host::inThreads(4, [&](int) {
      RequestResult r = host.request();
      if (r.bailedOut || r.leakedBlocks) ++failures;
    });
    std::string seen = record();
    size_t firsts = 0;
    for (size_t at = seen.find("RINIT 1\n"); at != std::string::npos; at = seen.find("RINIT 1\n", at + 1)) ++firsts;
    // Four separate "RINIT 1" lines show that each thread started from its own globals rather than
    // sharing one counter.
    if (firsts != 4) ++failures;  // each thread has its own globals
#else
    RequestResult r = host.request();
    // Without threads, the child carries on from the copied globals, so its request logs RINIT 2.
    if (r.bailedOut || record().find("RINIT 2\n") == std::string::npos) ++failures;
#endif
    // _exit skips atexit handlers and static destructors in the child, which reports only through
    // its exit status.
    _exit(failures ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  // The parent requires a normal exit with status 0, meaning the child counted no failure.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
