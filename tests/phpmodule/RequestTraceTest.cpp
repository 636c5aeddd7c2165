// A request's trace end to end: the build itself (no test seam) loaded into the engine stand-in
// as PHP loads it, over an installation of its own: the master agent's ini file, the shared-memory
// segment the master-agent stand-in publishes the configuration in, and the stand-in's UDP port,
// where every report of the request arrives and is decoded by the stand-in's own reader.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/Host.h"
#include "masteragent/ConfigTree.h"
#include "masteragent/PhpRecordDecoder.h"
#include "masteragent/PhpRecordMatchers.h"
#include "masteragent/ReportReceiver.h"
#include "masteragent/SegmentWriter.h"
#include "support/TempDir.h"
#include "technology/php/common/FuncNameCache.h"
#include "technology/php/common/PhpModuleGlobals.h"

namespace {

namespace ma = masteragent;
using ma::PhpRecord;
using ma::PhpRecordDecoder;
using php5::RequestInfo;
using php5::RequestResult;
using php5::Scenario;
using php5::Statement;
using php5::Value;
using php5::host::Host;
using testing::AllOf;
using testing::ElementsAre;

constexpr int32_t SERVER_ID = 5;
constexpr uint32_t HEAP = 1u << 20;

// Builds one scenario statement. The target is read by kind: a function name for calls, a file
// path for the inclusion kinds, or a key into the scenario's evals for Eval. The catches flag is
// set only on the calls that the exception tests make into throwing code; every other statement
// leaves it false.
Statement statement(Statement::Kind kind, const std::string& target, std::vector<Value> args = {},
                    bool catches = false) {
    Statement s;
    s.kind = kind;
    s.target = target;
    s.args = std::move(args);
    s.catches = catches;
    return s;
}
// Shorthand for a call statement. Names written as "Class::method" make the scenario call a method
// rather than a function.
Statement call(const std::string& name, std::vector<Value> args = {}) {
    return statement(Statement::Call, name, std::move(args));
}

// The name matcher is fixed at 1, while the file matcher comes from the caller; every use in this
// file passes 4 with an empty file name. Positions list the arguments to capture, and the first
// test shows that position 1 captures render's first argument, the 3.
ma::PhpRule userRule(const std::string& file, int fileMatcher, const std::string& name,
                     std::vector<int32_t> positions = {}, bool returnValue = false) {
    ma::PhpRule rule;
    rule.fileName = file;
    rule.fileMatcher = fileMatcher;
    rule.name = name;
    rule.matcher = 1;
    rule.argumentPositions = std::move(positions);
    rule.captureReturnValue = returnValue;
    return rule;
}

// File name and matchers stay at their defaults. The broad-rule test sets matcher and classMatcher
// on the result itself to match every name.
ma::PhpRule internalRule(const std::string& className, const std::string& name, std::vector<int32_t> positions = {},
                         bool returnValue = false) {
    ma::PhpRule rule;
    rule.className = className;
    rule.name = name;
    rule.argumentPositions = std::move(positions);
    rule.captureReturnValue = returnValue;
    return rule;
}

// The handler an internal function or a method of an internal class has in the calling thread's
// engine tables right now.
using Handler = void (*)(INTERNAL_FUNCTION_PARAMETERS);
// The engine keeps class names lowercased in its class table, so callers pass "probeclient" rather
// than "ProbeClient". The key length includes the terminating NUL, as PHP 5 hash keys count it.
// The function returns null when either the class or the function is absent, and tests compare the
// result before and after a request to see whether a handler was swapped.
Handler handlerOf(const std::string& className, const std::string& function) {
    zend_executor_globals* eg = php5::Engine::executorGlobals();
    HashTable* table = eg->function_table;
    if (!className.empty()) {
        zend_class_entry** ce = nullptr;
        if (zend_hash_find(eg->class_table, className.c_str(), static_cast<zend_uint>(className.size() + 1),
                           reinterpret_cast<void**>(&ce)) != SUCCESS) {
            return nullptr;
        }
        table = &(*ce)->function_table;
    }
    zend_function* found = nullptr;
    if (zend_hash_find(table, function.c_str(), static_cast<zend_uint>(function.size() + 1),
                       reinterpret_cast<void**>(&found)) != SUCCESS) {
        return nullptr;
    }
    return found->internal_function.handler;
}

// What a record says in one short text: the code's name and the method, pseudo-method or text.
std::string summary(const PhpRecord& r) {
    // Codes 1 and 4 are both entries. Code 1 carries a method name, while 4 is a pseudo-method
    // known only by its id, so "enter #2" in the expectations is the request pseudo-method. Any
    // other code falls back to the decoder's own name for it, such as "StartRootPath" or
    // "EndPath".
    switch (r.code) {
        case 1:
            return "enter " + r.methodName.bytes;
        case 2:
            return "exit";
        case 3:
            return "exception " + r.text.bytes;
        case 4:
            return "enter #" + std::to_string(r.methodId);
        default:
            return PhpRecordDecoder::name(r.code);
    }
}

// The input order is kept, so ElementsAre on the result checks the order of the records as well as
// their content.
std::vector<std::string> summaries(const std::vector<PhpRecord>& records) {
    std::vector<std::string> out;
    for (const PhpRecord& r : records) {
        out.push_back(summary(r));
    }
    return out;
}

class RequestTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This directory is handed to the module through its path setter in start(), after SetUp
        // has created it.
        agentDir_ = dir_.path() + "/agent/lib64";
        const std::string conf = dir_.path() + "/agent/conf";
        std::filesystem::create_directories(agentDir_);
        std::filesystem::create_directories(conf);
        std::filesystem::create_directories(dir_.path() + "/log");
        // The port comes from receiver_, which is already bound because members are constructed
        // before SetUp runs. The heap size and segment path written here match the ones given to
        // the segment writer below.
        dir_.write("agent/conf/bxwsagent.ini", "name trace\nport " + std::to_string(receiver_.port()) +
                                                   "\nsharedmemoryfilename " + conf + "/segment" +
                                                   "\nsharedmemoryheapsize " + std::to_string(HEAP) +
                                                   "\nlogfilepath " + dir_.path() + "/log\nloglevel finest\n");
        // The segment file is created with mode 0600 and initialized with a fresh stamp before
        // anything is published into it.
        segment_ = std::make_unique<ma::SegmentWriter>(conf + "/segment", HEAP, 0600);
        segment_->initialize(ma::SegmentWriter::makeStamp());
        tree_.serverId = SERVER_ID;
        tree_.clockMode = 1;
        tree_.php.monitoringEnabled = true;
        tree_.php.exceptionSensorEnabled = true;
        // Compile-time records stay off except in the compile-time test, so the expected sequences
        // elsewhere hold no code-83 records.
        tree_.php.captureCompileTime = false;
        // The initial tree is published before any host starts. Tests that edit tree_ must call
        // publish() again, or the module never sees the change.
        publish();
    }
    // The host is destroyed first, before the receiver, the segment and the temporary directory it
    // uses.
    void TearDown() override { host_.reset(); }

    // Each call writes the whole current tree_, not a difference, so the last publish before a
    // request decides what that request sees.
    void publish() { segment_->publish(tree_); }

    // module: the deliverable, or the test build whose seam shows the thread's globals.
    void start(const std::map<std::string, std::string>& ini = {}, const char* module = BX_AGENT) {
        // The server API name is set before the host exists. The Apache tag tests rely on running
        // under the apache2handler API.
        php5::Engine::setServerApiName("apache2handler");
        host_ = std::make_unique<Host>(ini);
        // load() returns an error text that is empty on success. ASSERT_* returns from start() on
        // failure, so no later step runs against a missing module.
        ASSERT_EQ("", host_->load(module));
        // Kept mapped for the whole program, as the module suite does.
        void* handle = dlopen(module, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(nullptr, handle);
        handle_ = handle;
        using SetPath = void (*)(const char*);
        // The deliverable exports setBootstrapAgentPath, and the test build exports its seam name
        // instead. Whichever one is found is called before startModules.
        void* setPath = dlsym(handle, "setBootstrapAgentPath");
        if (setPath == nullptr) {
            setPath = dlsym(handle, "bxtest_setAgentPath");  // the test build exports only its seam
        }
        ASSERT_NE(nullptr, setPath);
        reinterpret_cast<SetPath>(setPath)(agentDir_.c_str());
        ASSERT_TRUE(host_->startModules());
    }

    // The scenario is handed over on every call, so tests may edit scenario_ between requests, as
    // the memory-limit test does with index.php.
    RequestResult run(const RequestInfo& info = RequestInfo()) {
        host_->setScenario(scenario_);
        return host_->request(info);
    }

    // The records of report 4 up to the next path end; the registration and status reports
    // are passed over.
    std::vector<PhpRecord> receiveTrace() {
        std::vector<PhpRecord> all;
        // At most 64 reports are read, and each receive waits up to 5000 for a report. Reports
        // whose id is not 4 are skipped and do not count toward the path end.
        for (int reports = 0; reports < 64; ++reports) {
            ma::DecodedReport report;
            if (!receiver_.receive(report, 5000)) {
                break;
            }
            if (report.id != 4) {
                continue;
            }
            std::vector<PhpRecord> records;
            std::string error;
            // A decode failure is recorded as a test failure, but the loop goes on with whatever
            // records were decoded.
            EXPECT_TRUE(PhpRecordDecoder::decode(report, records, error)) << error;
            for (const PhpRecord& r : records) {
                all.push_back(r);
                // The function returns at the first code-40 record, which is the path end. Records
                // after it in the same report are not returned, and later reports stay queued for
                // the next call. That is why tests call this once per request, in request order.
                if (r.code == 40) {
                    return all;
                }
            }
        }
        // This is reached when 64 reports pass or a receive times out without a path end.
        ADD_FAILURE() << "no path end arrived";
        return all;
    }

    std::string logText() const {
        std::string text;
        // Every file in the log directory is appended to the text, in the directory iterator's
        // unspecified order.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "/log")) {
            text += bxtest::TempDir::read(entry.path().string());
        }
        return text;
    }

    // Through the test build's seam: the calling thread's globals, the module's debug flags.
    PhpModuleGlobals* globals() const {
        // Only the test build (BX_MODULE) exports this seam. The tests that call globals() or the
        // flag helpers start the host with that module.
        return reinterpret_cast<PhpModuleGlobals* (*)()>(dlsym(handle_, "bxtest_globals"))();
    }
    uint64_t debugFlags() const { return reinterpret_cast<uint64_t (*)()>(dlsym(handle_, "bxtest_debugFlags"))(); }
    void setDebugFlagBits(uint64_t mask, bool on) const {
        reinterpret_cast<void (*)(uint64_t, bool)>(dlsym(handle_, "bxtest_setDebugFlagBits"))(mask, on);
    }
    // The records the thread's name cache holds, by file and function.
    std::map<std::string, const FuncName*> heldRecords() const {
        // Keys are "file:function", and a main script's record has an empty function name, for
        // example "index.php:". Since std::map sorts its keys, keys() yields them in lexicographic
        // order, which the ElementsAre lists below follow.
        std::map<std::string, const FuncName*> held;
        for (const FuncName* r : globals()->funcNameCache->heldRecords()) {
            held[std::string(r->fileName) + ":" + r->functionName] = r;
        }
        return held;
    }
    static std::vector<std::string> keys(const std::map<std::string, const FuncName*>& held) {
        std::vector<std::string> out;
        for (const auto& entry : held) {
            out.push_back(entry.first);
        }
        return out;
    }

    // Declaration order matters: dir_ and receiver_ exist before SetUp writes the ini file, and
    // host_, declared last, is destroyed first.
    bxtest::TempDir dir_;
    void* handle_ = nullptr;
    std::string agentDir_;
    ma::ReportReceiver receiver_;
    std::unique_ptr<ma::SegmentWriter> segment_;
    ma::ConfigTree tree_;
    Scenario scenario_;
    std::unique_ptr<Host> host_;
};

// ---- the record sequence of a request ----

TEST_F(RequestTraceTest, ARequestIsOnePathFromStartToEndWithEveryInstrumentedCallInside) {
    // Rules for render (capture argument 1 and its return value), helper, eval and the <unknown3>
    // name. untraced has no rule and so gives no records.
    tree_.php.userFunctions = {userRule("", 4, "render", {1}, true), userRule("", 4, "helper"),
                               userRule("", 4, "eval"), userRule("", 4, "<unknown3>")};
    tree_.php.userMethods = {};
    ma::PhpRule method = userRule("", 4, "add", {0});
    method.className = "Cart";
    tree_.php.userMethods.push_back(method);
    publish();
    // There are eight statements, but the second include_once of /once.php is not expected to give
    // a record, since that file is already included by then.
    scenario_.files["/index.php"] = {call("render", {Value::of(3L)}), call("Cart::add", {Value::of("book")}),
                                     statement(Statement::Eval, "code"), statement(Statement::Include, "/footer.php"),
                                     statement(Statement::IncludeOnce, "/once.php"),
                                     statement(Statement::Require, "/footer.php"),
                                     statement(Statement::RequireOnce, "/other.php"),
                                     statement(Statement::IncludeOnce, "/once.php")};
    scenario_.files["/footer.php"] = {};
    scenario_.files["/once.php"] = {};
    scenario_.files["/other.php"] = {};
    scenario_.functions["render"] = {call("helper"), call("untraced")};
    scenario_.functions["helper"] = {};
    scenario_.functions["untraced"] = {};
    scenario_.functions["Cart::add"] = {};
    scenario_.evals["code"] = {};
    start();
    RequestInfo info;
    // The URI's path and query are checked separately below: "/shop/index.php" and "item=7".
    info.uri = "/shop/index.php?item=7";
    info.server["REMOTE_ADDR"] = "10.1.2.3";
    info.server["SERVER_NAME"] = "shop.example";
    const RequestResult result = run(info);
    EXPECT_FALSE(result.bailedOut);

    const std::vector<PhpRecord> records = receiveTrace();
    // Index map of the 20 records: 0 is the start and 1 the request pseudo-method. Records 2 to 5
    // are render with helper inside, 6 and 7 Cart::add, 8 and 9 eval. Records 10, 12, 14 and 16
    // are the include of footer, the include_once of once, the require of footer and the
    // require_once of other, each followed by its exit. Record 18 closes the request and 19 is the
    // path end.
    EXPECT_THAT(summaries(records),
                ElementsAre("StartRootPath", "enter #2", "enter render", "enter helper", "exit", "exit",
                            "enter Cart::add", "exit", "enter eval", "exit", "enter #4", "exit", "enter #5", "exit",
                            "enter #6", "exit", "enter #7", "exit", "exit", "EndPath"));
    ASSERT_EQ(20u, records.size());
    // The request pseudo-method carries the request's data; its exit the memory use.
    ASSERT_THAT(records[1], ma::HasAttachment(0));
    const auto* entry = records[1].attachments[0].as<ma::WebRequestEntryBlock>();
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ("/shop/index.php", entry->uri.bytes);
    EXPECT_EQ("item=7", entry->query.bytes);
    EXPECT_EQ("10.1.2.3", entry->clientAddress.bytes);
    EXPECT_EQ("shop.example", entry->serverName.bytes);
    // Record 18 is the second-to-last one, the exit that closes the request pseudo-method opened
    // in record 1.
    EXPECT_THAT(records[18], AllOf(ma::MethodExitOf(records[1].entryId), ma::HasAttachment(44)));
    // Arguments as the rules ask: render's first, every one of the method's.
    ASSERT_EQ(1u, records[2].values.size());
    EXPECT_EQ(3, records[2].values[0].longValue);
    EXPECT_EQ("functions.php", records[2].file.bytes);
    ASSERT_EQ(1u, records[6].values.size());
    EXPECT_EQ("book", records[6].values[0].text.bytes);
    // Each inclusion names its file.
    ASSERT_EQ(1u, records[10].values.size());
    EXPECT_EQ("footer.php", records[10].values[0].text.bytes);
    // Record 16 is the require_once of /other.php; the leading slash is dropped in the reported
    // name.
    EXPECT_EQ("other.php", records[16].values[0].text.bytes);
    // Exits close their own entries, innermost first.
    EXPECT_EQ(records[3].entryId, records[4].entryId);
    EXPECT_EQ(records[2].entryId, records[5].entryId);
    // Every record of one request, from start to path end, must carry the tag of its first record.
    for (const PhpRecord& r : records) {
        EXPECT_EQ(records[0].tagId, r.tagId) << PhpRecordDecoder::describe(r);
    }
}

TEST_F(RequestTraceTest, MonitoringSwitchedOffGivesNoRecordsAndTheNextRequestStartsClean) {
    tree_.php.userFunctions = {userRule("", 4, "render")};
    // Monitoring is off for the first request only; it is switched back on and published again
    // before the second.
    tree_.php.monitoringEnabled = false;
    publish();
    scenario_.files["/index.php"] = {call("render")};
    scenario_.functions["render"] = {};
    start();
    run();
    tree_.php.monitoringEnabled = true;
    publish();
    run();
    // The first report 4 to arrive belongs to the second request.
    EXPECT_THAT(summaries(receiveTrace()),
                ElementsAre("StartRootPath", "enter #2", "enter render", "exit", "exit", "EndPath"));
}

// ---- bail-outs ----

TEST_F(RequestTraceTest, ExitInsideAFunctionEndsItWithTheTerminationTextAndTheRequestStillEnds) {
    // outer calls quit, which exits, so never is never reached.
    tree_.php.userFunctions = {userRule("", 4, "outer"), userRule("", 4, "quit")};
    publish();
    scenario_.files["/index.php"] = {call("outer"), call("never")};
    scenario_.functions["outer"] = {call("quit")};
    scenario_.functions["quit"] = {statement(Statement::Exit, "")};
    scenario_.functions["never"] = {};
    start();
    const RequestResult result = run();
    EXPECT_TRUE(result.bailedOut);
    EXPECT_EQ(0, result.leakedBlocks);
    const std::vector<PhpRecord> records = receiveTrace();
    // Both quit and outer end with the termination text instead of an exit record. The single
    // "exit" that follows closes the request pseudo-method.
    EXPECT_THAT(summaries(records),
                ElementsAre("StartRootPath", "enter #2", "enter outer", "enter quit",
                            "exception Unexpected termination of execution of PHP script",
                            "exception Unexpected termination of execution of PHP script", "exit", "EndPath"));
    // The engine went on with its own request end after the agent's bookkeeping.
    const std::vector<std::string> journal = php5::Engine::takeJournal();
    EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "post-deactivate bxphpagent"));
}

// greedy asks for 64 MiB (67108864 bytes) under an 8 MiB limit (8388608 bytes), so the allocation
// ends the request. greedy is closed by a plain exit and no exception record appears.
TEST_F(RequestTraceTest, TheMemoryLimitEndsTheRequestWithoutExceptionRecords) {
    tree_.php.userFunctions = {userRule("", 4, "greedy"), userRule("", 4, "quit")};
    publish();
    scenario_.files["/index.php"] = {call("greedy")};
    scenario_.functions["greedy"] = {call("bx_alloc", {Value::of(64L * 1024 * 1024)})};
    scenario_.functions["quit"] = {statement(Statement::Exit, "")};
    start();
    RequestInfo info;
    info.memoryLimit = 8L * 1024 * 1024;
    const RequestResult result = run(info);
    EXPECT_TRUE(result.bailedOut);
    EXPECT_THAT(summaries(receiveTrace()), ElementsAre("StartRootPath", "enter #2", "enter greedy", "exit", "EndPath"));
    // The engine's last error ends with its request: an exit in the next one is no memory error.
    scenario_.files["/index.php"] = {call("quit")};
    EXPECT_TRUE(run().bailedOut);
    EXPECT_THAT(summaries(receiveTrace()),
                ElementsAre("StartRootPath", "enter #2", "enter quit",
                            "exception Unexpected termination of execution of PHP script", "exit", "EndPath"));
}

// ---- exceptions and errors ----

TEST_F(RequestTraceTest, AnExceptionIsReportedWithItsFramesAndEndsTheCallThatLetItThrough) {
    tree_.php.userFunctions = {userRule("", 4, "risky")};
    // A limit of 32 is large enough to keep all three frames asserted below.
    tree_.php.maxExceptionStackFrames = 32;
    publish();
    scenario_.files["/index.php"] = {statement(Statement::Call, "risky", {}, true)};
    scenario_.functions["risky"] = {call("bx_throw", {Value::of("card declined")})};
    start();
    run();
    const std::vector<PhpRecord> records = receiveTrace();
    // The "Exception" record (code 27) carries the class, the text and the frames. It is followed
    // by an exception record that ends risky in place of an exit.
    EXPECT_THAT(summaries(records), ElementsAre("StartRootPath", "enter #2", "enter risky", "Exception",
                                                "exception card declined", "exit", "EndPath"));
    ASSERT_EQ(7u, records.size());
    const PhpRecord& exception = records[3];
    EXPECT_EQ("card declined", exception.text.bytes);
    EXPECT_EQ("Exception", exception.className.bytes);
    ASSERT_EQ(3u, exception.frames.size());
    // The throw site under the first trace element's name, then one frame per element.
    EXPECT_EQ("bx_throw", exception.frames[0].function.bytes);
    EXPECT_EQ("/functions.php", exception.frames[0].file.bytes);
    EXPECT_EQ("bx_throw", exception.frames[1].function.bytes);
    EXPECT_EQ("risky", exception.frames[2].function.bytes);
    EXPECT_EQ("/index.php", exception.frames[2].file.bytes);
}

TEST_F(RequestTraceTest, TheFramesOfAnExceptionStopAtTheConfiguredMaximum) {
    // No user rules are set here, so a, b and c give no records. Only the start, the request
    // entry, the exception record, the request exit and the path end arrive, five records with the
    // exception at index 2.
    tree_.php.maxExceptionStackFrames = 2;
    publish();
    scenario_.files["/index.php"] = {statement(Statement::Call, "a", {}, true)};
    scenario_.functions["a"] = {call("b")};
    scenario_.functions["b"] = {call("c")};
    scenario_.functions["c"] = {call("bx_throw", {Value::of("deep")})};
    start();
    run();
    const std::vector<PhpRecord> records = receiveTrace();
    ASSERT_EQ(5u, records.size());
    EXPECT_EQ(27, records[2].code);
    // The frames are cut at the configured limit of 2, however deep the call chain is.
    EXPECT_EQ(2u, records[2].frames.size());
}

TEST_F(RequestTraceTest, ErrorsAreReportedByTheTypeMask) {
    struct Case {
        int32_t mask;
        std::vector<std::string> expected;
    };
    // The first trigger_error has type 2 and the second type 1024. Mask 0 reports neither. Mask 2
    // and mask 2|8|512 (522) both report only the first, since 1024 & 522 is 0.
    const std::vector<Case> cases = {
        {0, {"StartRootPath", "enter #2", "exit", "EndPath"}},
        {2, {"StartRootPath", "enter #2", "ExceptionWithErrorType", "exit", "EndPath"}},
        {2 | 8 | 512, {"StartRootPath", "enter #2", "ExceptionWithErrorType", "exit", "EndPath"}},
    };
    scenario_.files["/index.php"] = {call("trigger_error", {Value::of("low disk"), Value::of(2L)}),
                                     call("trigger_error", {Value::of("just so"), Value::of(1024L)})};
    // The host starts once, after the first mask is published. Each later mask is published before
    // its own request and applied there.
    bool started = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        tree_.php.errorTypeMask = c.mask;
        publish();
        if (!started) {
            start();
            started = true;
        }
        run();
        const std::vector<PhpRecord> records = receiveTrace();
        EXPECT_THAT(summaries(records), testing::ElementsAreArray(c.expected));
        // Five records arrive only when exactly one error record was sent, at index 2.
        if (records.size() == 5) {
            EXPECT_EQ(2, records[2].errorType);
            EXPECT_EQ("Warning: low disk in /index.php on line 2", records[2].text.bytes);
        }
    }
}

// ---- compile times ----

TEST_F(RequestTraceTest, EachCompiledFileReportsItsCompileTimeAlsoWhenItDoesNotParse) {
    scenario_.files["/index.php"] = {statement(Statement::Include, "/lib.php"),
                                     statement(Statement::Include, "/broken.php")};
    scenario_.files["/lib.php"] = {};
    // The parse error makes the request bail out. A compile record is still expected for
    // /broken.php after the ones for index.php and lib.php.
    scenario_.parseErrors["/broken.php"] = "syntax error, unexpected '}'";
    tree_.php.captureCompileTime = true;
    publish();
    start();
    const RequestResult result = run();
    EXPECT_TRUE(result.bailedOut);
    std::vector<std::string> compiled;
    for (const PhpRecord& r : receiveTrace()) {
        // Code 83 is the compile-time record; its file name is reported without the leading slash.
        if (r.code == 83) {
            compiled.push_back(r.fileName.bytes);
        }
    }
    EXPECT_THAT(compiled, ElementsAre("index.php", "lib.php", "broken.php"));
}

// ---- incoming tags ----

TEST_F(RequestTraceTest, ThePathStartFollowsTheIncomingTag) {
    struct Case {
        const char* name;
        std::string header;
        int code;  // 0: no path at all
    };
    // An own tag carries SERVER_ID in its second field. The foreign case uses 99 there, and the
    // checks below read 70 back as callerTagId and 60 as rootTagId.
    const std::string own = "FW1;" + std::to_string(SERVER_ID) + ";7;70;3;7;60;0";
    const std::vector<Case> cases = {
        {"none", "", 38},
        {"foreign", "FW1;99;7;70;3;7;60;0", 38},
        {"own", own, 39},
        {"invalid", "FW1;x", 38},
        {"blocked", "FW1;" + std::to_string(SERVER_ID) + ";7;70;3;7;60;0;true", 0},
    };
    scenario_.files["/index.php"] = {};
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestInfo info;
        if (!c.header.empty()) {
            info.headers["X-Brennoxil"] = c.header;
        }
        run(info);
        if (c.code == 0) {
            continue;
        }
        const std::vector<PhpRecord> records = receiveTrace();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(c.code, records[0].code);
        if (std::string(c.name) == "foreign") {
            EXPECT_EQ(99, records[0].foreignServerId);
            EXPECT_EQ(70, records[0].callerTagId);
        }
        if (std::string(c.name) == "own") {
            EXPECT_EQ(70, records[0].callerTagId);
            EXPECT_EQ(60, records[0].rootTagId);
        }
    }
    // After the blocked request nothing of it was sent: the next request's start comes first.
    run();
    const std::vector<PhpRecord> next = receiveTrace();
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(38, next[0].code);
    EXPECT_EQ(-1, next[0].foreignServerId);
}

// Under Apache the tag comes from the request's own header table, whose place in Apache's request
// record differs between 2.4 and 2.0/2.2; the server variable is the fallback.
TEST_F(RequestTraceTest, UnderApacheTheTagComesFromTheRequestsHeaderTable) {
    struct Case {
        const char* name;
        std::string software;
        int layout;
        std::string headerIn;  // the tag in Apache's header table
        std::string variable;  // the tag as the server variable
        std::map<std::string, std::string> ini;
        int callerTagId;  // -1: no own tag arrived
    };
    const std::string tag70 = "FW1;" + std::to_string(SERVER_ID) + ";7;70;3;7;60;0";
    const std::string tag71 = "FW1;" + std::to_string(SERVER_ID) + ";7;71;3;7;60;0";
    // layout picks the Apache request-record layout the host simulates: 22 for 2.0 and 2.2, 24 for
    // 2.4, and 0 for no request record. callerTagId -1 means the own tag is not expected to be
    // used.
    const std::vector<Case> cases = {
        {"2.2 layout", "Apache/2.2.31 (Unix)", 22, tag70, "", {}, 70},
        {"2.0 layout", "Apache/2.0.65", 22, tag70, "", {}, 70},
        {"2.4 layout", "Apache/2.4.7 (Ubuntu)", 24, tag70, "", {}, 70},
        {"the header table wins", "Apache/2.4.7", 24, tag70, tag71, {}, 70},
        {"no header: the server variable", "Apache/2.4.7", 24, "", tag71, {}, 71},
        {"no request record: the server variable", "Apache/2.2.31", 0, "", tag71, {}, 71},
        {"not Apache: the server variable only", "nginx/1.24", 24, tag70, tag71, {}, 71},
        {"a preset version skips the table", "Apache/2.4.7", 24, tag70, "", {{"bxphpagent.apacheVersion", "2.4"}},
         -1},
    };
    scenario_.files["/index.php"] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host is rebuilt for each case so that the case's ini settings apply at module start.
        // The first reset on an empty pointer does nothing.
        host_.reset();
        start(c.ini);
        RequestInfo info;
        info.server["SERVER_SOFTWARE"] = c.software;
        info.apacheLayout = c.layout;
        if (!c.headerIn.empty()) {
            info.headersIn["X-Brennoxil"] = c.headerIn;
        }
        if (!c.variable.empty()) {
            info.headers["X-Brennoxil"] = c.variable;
        }
        run(info);
        const std::vector<PhpRecord> records = receiveTrace();
        ASSERT_FALSE(records.empty());
        if (c.callerTagId < 0) {
            // Without an own tag the path starts with code 38, as in the "none" case above.
            EXPECT_EQ(38, records[0].code);
        } else {
            EXPECT_EQ(39, records[0].code);
            EXPECT_EQ(c.callerTagId, records[0].callerTagId);
        }
    }
}

TEST_F(RequestTraceTest, ANameRequestIsAnsweredWithTheResponseHeader) {
    scenario_.files["/index.php"] = {};
    start();
    RequestInfo info;
    info.headers["X-Brennoxil"] = "NA=probe";
    const RequestResult result = run(info);
    bool answered = false;
    for (const std::string& header : result.headers) {
        // rfind with position 0 only matches at the start, so this is a prefix test for the answer
        // header.
        if (header.rfind("X-Brennoxil: PT=", 0) == 0) {
            answered = true;
            EXPECT_NE(std::string::npos, header.find(";PS=" + std::to_string(SERVER_ID))) << header;
        }
    }
    EXPECT_TRUE(answered);
    // This drains the request's path so the test leaves no failure from an undelivered trace.
    receiveTrace();
}

// ---- internal functions and methods ----

TEST_F(RequestTraceTest, InstrumentedInternalFunctionsAndMethodsGiveInternalEntriesAndExits) {
    // Both rules capture position 1 or 0 and the return value. The third probe_sum call passes
    // only one argument.
    tree_.php.internalFunctions = {internalRule("", "probe_sum", {1}, true)};
    tree_.php.internalMethods = {internalRule("ProbeClient", "query", {0}, true)};
    publish();
    scenario_.files["/index.php"] = {call("probe_sum", {Value::of(2L), Value::of(3L)}),
                                     call("ProbeClient::query", {Value::of("select 1")}),
                                     call("probe_sum", {Value::of(7L)})};
    start();
    const RequestResult result = run();
    EXPECT_FALSE(result.bailedOut);
    // The extension's own handlers ran, the short call failing in it as it would unswapped.
    EXPECT_NE(std::string::npos, result.output.find("probe_sum 5\nquery select 1\n")) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("probe_sum() expects exactly 2 parameters, 1 given"))
        << result.output;
    EXPECT_EQ(std::string::npos, result.output.find("Original Handler not found")) << result.output;

    const std::vector<PhpRecord> records = receiveTrace();
    ASSERT_THAT(summaries(records),
                ElementsAre("StartRootPath", "enter #2", "enter probe_sum", "exit", "enter ProbeClient::query", "exit",
                            "enter probe_sum", "exit", "exit", "EndPath"));
    // Records 2, 4 and 6 are the internal entries. Each is followed by its own exit, which shares
    // its entry id.
    for (size_t i : {2u, 4u, 6u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ("<internal>", records[i].file.bytes);
        EXPECT_EQ(-2, records[i].line);
        EXPECT_EQ("PHP internal", records[i].apiName.bytes);
        EXPECT_EQ(records[i].entryId, records[i + 1].entryId);
    }
    // Position 1 captures the first argument, 2 of (2, 3), and the exit carries the return value
    // 5, which is 2 + 3.
    ASSERT_EQ(1u, records[2].values.size());
    EXPECT_EQ(2, records[2].values[0].longValue);
    EXPECT_EQ(5, records[3].returnValue.longValue);
    ASSERT_EQ(1u, records[4].values.size());
    EXPECT_EQ("select 1", records[4].values[0].text.bytes);
    EXPECT_EQ(8, records[5].returnValue.longValue);
    // Fewer arguments than the function requires: its records, nothing captured.
    EXPECT_TRUE(records[6].values.empty());
}

TEST_F(RequestTraceTest, ARuleRemovedByAConfigurationChangePutsTheEnginesHandlerBack) {
    tree_.php.internalFunctions = {internalRule("", "probe_sum")};
    tree_.php.internalMethods = {internalRule("ProbeClient", "query")};
    publish();
    scenario_.files["/index.php"] = {call("probe_sum", {Value::of(1L), Value::of(1L)}),
                                     call("ProbeClient::query", {Value::of("q")})};
    start();
    // These are captured after start but before any request, so they are the engine's own
    // handlers. After the first request they are expected to differ, while close, which has no
    // rule, keeps its handler.
    const Handler sum = handlerOf("", "probe_sum");
    const Handler query = handlerOf("probeclient", "query");
    const Handler close = handlerOf("probeclient", "close");
    ASSERT_NE(nullptr, sum);
    ASSERT_NE(nullptr, query);
    run();
    receiveTrace();
    EXPECT_NE(sum, handlerOf("", "probe_sum"));
    EXPECT_NE(query, handlerOf("probeclient", "query"));
    EXPECT_EQ(close, handlerOf("probeclient", "close"));

    // Clearing the rules and publishing must restore the handlers captured earlier, and the calls
    // still print their results (1 + 1 gives 2).
    tree_.php.internalFunctions.clear();
    tree_.php.internalMethods.clear();
    publish();
    const RequestResult result = run();
    EXPECT_EQ(sum, handlerOf("", "probe_sum"));
    EXPECT_EQ(query, handlerOf("probeclient", "query"));
    EXPECT_NE(std::string::npos, result.output.find("probe_sum 2\nquery q\n")) << result.output;
    EXPECT_THAT(summaries(receiveTrace()), ElementsAre("StartRootPath", "enter #2", "exit", "EndPath"));
}

TEST_F(RequestTraceTest, WithMonitoringOffTheReplacementOnlyForwardsTheCall) {
    tree_.php.internalFunctions = {internalRule("", "probe_sum")};
    publish();
    scenario_.files["/index.php"] = {call("probe_sum", {Value::of(2L), Value::of(2L)})};
    start();
    run();
    EXPECT_THAT(summaries(receiveTrace()),
                ElementsAre("StartRootPath", "enter #2", "enter probe_sum", "exit", "exit", "EndPath"));
    tree_.php.monitoringEnabled = false;
    publish();
    // The handler is captured while still swapped. It is expected to stay swapped through the
    // unmonitored request, which must still print 2 + 2 = 4.
    const Handler swapped = handlerOf("", "probe_sum");
    const RequestResult result = run();
    EXPECT_EQ(swapped, handlerOf("", "probe_sum"));
    EXPECT_FALSE(result.bailedOut);
    EXPECT_NE(std::string::npos, result.output.find("probe_sum 4\n")) << result.output;
    tree_.php.monitoringEnabled = true;
    publish();
    run();
    // Nothing of the unmonitored request was sent: the next report 4 is the third request's.
    EXPECT_THAT(summaries(receiveTrace()),
                ElementsAre("StartRootPath", "enter #2", "enter probe_sum", "exit", "exit", "EndPath"));
}

// A fatal error inside the engine's handler ends the call with the termination text and goes on
// to the engine's own error handling.
TEST_F(RequestTraceTest, AFatalErrorInsideASwappedFunctionEndsTheRequestTheEnginesWay) {
    tree_.php.userFunctions = {userRule("", 4, "outer")};
    publish();
    scenario_.files["/index.php"] = {call("outer"), call("probe_sum", {Value::of(1L), Value::of(1L)})};
    // The second rule list replaces the first tree's internal functions, and the second publish is
    // the one the host reads at start.
    scenario_.functions["outer"] = {call("probe_fail")};
    tree_.php.internalFunctions = {internalRule("", "probe_fail")};
    publish();
    start();
    const RequestResult result = run();
    EXPECT_TRUE(result.bailedOut);
    EXPECT_NE(std::string::npos, result.output.find("probe failed")) << result.output;
    // probe_sum never runs, because the fatal error in probe_fail ends the request first.
    EXPECT_EQ(std::string::npos, result.output.find("probe_sum")) << result.output;
    const std::vector<PhpRecord> records = receiveTrace();
    EXPECT_THAT(summaries(records),
                ElementsAre("StartRootPath", "enter #2", "enter outer", "enter probe_fail",
                            "exception Unexpected termination of execution of PHP script",
                            "exception Unexpected termination of execution of PHP script", "exit", "EndPath"));
    ASSERT_EQ(8u, records.size());
    // The termination records pair up with the entries they end: record 4 with probe_fail's entry
    // 3, and record 5 with outer's entry 2.
    EXPECT_EQ(records[3].entryId, records[4].entryId);
    EXPECT_EQ(records[2].entryId, records[5].entryId);
    const std::vector<std::string> journal = php5::Engine::takeJournal();
    EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "post-deactivate bxphpagent"));
}

// Rules matching every name see the request's user functions and user classes in the engine's
// tables too; their code is not a handler and stays as it is.
TEST_F(RequestTraceTest, BroadInternalRulesLeaveUserFunctionsAndMethodsAlone) {
    // A matcher of 4 with an empty name, and for methods a class matcher of 4 too, applies the
    // rule to every name in the engine's tables.
    ma::PhpRule anyFunction = internalRule("", "");
    anyFunction.matcher = 4;
    ma::PhpRule anyMethod = internalRule("", "");
    anyMethod.classMatcher = 4;
    anyMethod.matcher = 4;
    tree_.php.internalFunctions = {anyFunction};
    tree_.php.internalMethods = {anyMethod};
    tree_.php.userFunctions = {userRule("", 4, "render")};
    publish();
    scenario_.files["/index.php"] = {call("render"), call("Cart::add", {Value::of("book")}),
                                     call("ProbeClient::close")};
    scenario_.functions["render"] = {call("probe_sum", {Value::of(1L), Value::of(2L)})};
    scenario_.functions["Cart::add"] = {};
    start();
    // Two requests are run, so the check covers the handlers left in place after the first request
    // as well as a fresh one.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RequestResult result = run();
        EXPECT_FALSE(result.bailedOut);
        EXPECT_EQ(0, result.leakedBlocks);
        EXPECT_NE(std::string::npos, result.output.find("probe_sum 3\n")) << result.output;
        std::vector<std::string> internal;
        std::vector<std::string> user;
        for (const PhpRecord& r : receiveTrace()) {
            // Only code-1 entries are sorted: those with file "<internal>" are internal calls, the
            // others user calls.
            if (r.code == 1) {
                (r.file.bytes == "<internal>" ? internal : user).push_back(r.methodName.bytes);
            }
        }
        EXPECT_THAT(internal, testing::UnorderedElementsAre("probe_sum", "ProbeClient::close"));
        EXPECT_THAT(user, testing::Contains("render"));
        // Cart::add is a user method with no user rule, so the broad internal method rule must not
        // give it an entry.
        EXPECT_THAT(user, testing::Not(testing::Contains("Cart::add")));
    }
}

// Every thread has its own copy of the internal functions, but the methods of internal classes
// are shared: the second thread finds the method already swapped and takes the engine's handler
// from the process's record instead of the replacement it finds in the class.
TEST_F(RequestTraceTest, AMethodSwappedOnceServesTwoThreads) {
    if (!php5::Engine::threadSafe()) {
        GTEST_SKIP() << "one request thread per process without thread safety";
    }
    tree_.php.internalFunctions = {internalRule("", "probe_sum")};
    tree_.php.internalMethods = {internalRule("ProbeClient", "query", {0})};
    publish();
    scenario_.files["/index.php"] = {call("ProbeClient::query", {Value::of("shared")}),
                                     call("probe_sum", {Value::of(1L), Value::of(1L)})};
    start();
    host_->setScenario(scenario_);
    // This is captured before either thread's request, so it is the engine's handler.
    const Handler query = handlerOf("probeclient", "query");
    std::atomic<int> turn{0};
    std::vector<std::string> outputs(2);
    // turn serializes the two threads: thread 0 runs its request first, then thread 1 runs its
    // own.
    Host::inThreads(2, [&](int i) {
        while (turn.load() != i) {
            std::this_thread::yield();
        }
        outputs[i] = host_->request(RequestInfo()).output;
        turn = i + 1;
    });
    EXPECT_NE(query, handlerOf("probeclient", "query"));
    for (const std::string& output : outputs) {
        EXPECT_NE(std::string::npos, output.find("query shared\nprobe_sum 2\n")) << output;
    }
    // There is one path per thread, and both must show the same sequence.
    for (int paths = 0; paths < 2; ++paths) {
        const std::vector<PhpRecord> records = receiveTrace();
        EXPECT_THAT(summaries(records), ElementsAre("StartRootPath", "enter #2", "enter ProbeClient::query", "exit",
                                                    "enter probe_sum", "exit", "exit", "EndPath"));
    }
}

// ---- the name cache ----

// With a shared opcode cache the name records outlive requests: op arrays come back as copies
// with their slots cleared and are found by their opcodes; a request end drops only the records
// of the files it compiled.
TEST_F(RequestTraceTest, WithAnOpcodeCacheRecordsOfFilesNotRecompiledSurviveTheirRequests) {
    tree_.php.userFunctions = {userRule("", 4, "render")};
    publish();
    scenario_.files["/index.php"] = {statement(Statement::Include, "/a.php"), statement(Statement::Include, "/b.php")};
    scenario_.files["/a.php"] = {call("render")};
    scenario_.files["/b.php"] = {};
    scenario_.functions["render"] = {};
    // The test build is loaded so the name cache can be inspected through globals().
    start({{"opcache.enable", "1"}}, BX_MODULE);
    const auto request = [&] {
        run();
        EXPECT_THAT(summaries(receiveTrace()),
                    ElementsAre("StartRootPath", "enter #2", "enter render", "exit", "exit", "EndPath"));
        return heldRecords();
    };
    // The first request compiled every file: only the declared function's record stays.
    const auto first = request();
    // With the opcode cache on, the cache is expected in map mode after the first request.
    EXPECT_TRUE(globals()->funcNameCache->getMapMode());
    EXPECT_THAT(keys(first), ElementsAre("functions.php:render"));
    // Served from the cache, nothing compiled: every record stays, and the next request uses them.
    const auto second = request();
    // The file records use the <unknown3> name, and index.php's main-script record has an empty
    // function name.
    EXPECT_THAT(keys(second), ElementsAre("a.php:<unknown3>", "b.php:<unknown3>", "functions.php:render",
                                          "index.php:"));
    EXPECT_EQ(first.at("functions.php:render"), second.at("functions.php:render"));
    // A third cached request keeps the very same record pointers as the second.
    EXPECT_EQ(second, request());
    // A file compiled anew loses its record at the end of the request that compiled it.
    php5::Engine::invalidateCachedFile("/b.php");
    auto afterRecompile = request();
    EXPECT_THAT(keys(afterRecompile), ElementsAre("a.php:<unknown3>", "functions.php:render", "index.php:"));
    // The surviving records are the same objects as before, not rebuilt copies.
    for (const auto& entry : afterRecompile) {
        EXPECT_EQ(second.at(entry.first), entry.second) << entry.first;
    }
    // So does the main script.
    php5::Engine::invalidateCachedFile("/index.php");
    // /b.php, compiled in the previous request, is served from the cache again and its record
    // returns. Only the recompiled index.php loses its own record.
    EXPECT_THAT(keys(request()), ElementsAre("a.php:<unknown3>", "b.php:<unknown3>", "functions.php:render"));
}

// With an encoded-file loader in the engine the request start switches every caching off: each
// call builds its record anew and the cache holds nothing.
TEST_F(RequestTraceTest, AnEncodedFileLoaderSwitchesTheNameCacheOff) {
    tree_.php.userFunctions = {userRule("", 4, "render")};
    publish();
    scenario_.files["/index.php"] = {call("render"), statement(Statement::Include, "/a.php")};
    scenario_.files["/a.php"] = {call("render")};
    scenario_.functions["render"] = {};
    start({{"zend_loader.enable", "1"}, {"opcache.enable", "1"}}, BX_MODULE);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        run();
        EXPECT_THAT(summaries(receiveTrace()), ElementsAre("StartRootPath", "enter #2", "enter render", "exit",
                                                           "enter render", "exit", "exit", "EndPath"));
        // The request start sets this debug bit, and it stays set on every round.
        EXPECT_NE(0u, debugFlags() & 0x8000);
        EXPECT_FALSE(globals()->funcNameCache->getMapMode());
        EXPECT_TRUE(heldRecords().empty());
    }
    // The module stays mapped for the rest of the program, so the bit is cleared here so that
    // later tests do not see it.
    setDebugFlagBits(0x8000, false);
}

// ---- configuration changes ----

TEST_F(RequestTraceTest, ARuleAddedByAConfigurationChangeTakesEffectAtTheNextRequest) {
    scenario_.files["/index.php"] = {call("render")};
    scenario_.functions["render"] = {};
    start();
    run();
    EXPECT_THAT(summaries(receiveTrace()), ElementsAre("StartRootPath", "enter #2", "exit", "EndPath"));
    // The failed lookup was cached; the change clears the cache.
    tree_.php.userFunctions = {userRule("", 4, "render")};
    publish();
    run();
    EXPECT_THAT(summaries(receiveTrace()),
                ElementsAre("StartRootPath", "enter #2", "enter render", "exit", "exit", "EndPath"));
}

// A PHPUnit run writes no path of the request's own; what the sender took for it is given back
// at its end, so the next request starts with a fresh report and tag.
TEST_F(RequestTraceTest, APhpUnitRunEndsTheSendersRequestToo) {
    tree_.php.phpUnitSensorEnabled = true;
    tree_.php.userFunctions = {userRule("", 4, "render")};
    publish();
    scenario_.files["/index.php"] = {call("render")};
    scenario_.functions["render"] = {};
    start();
    RequestInfo unitRun;
    unitRun.uri = "/tools/phpunit.phar";
    // The PHPUnit run sends no path, so the first trace received below belongs to the ordinary
    // request that follows it.
    run(unitRun);
    run();
    const std::vector<PhpRecord> records = receiveTrace();
    EXPECT_THAT(summaries(records),
                ElementsAre("StartRootPath", "enter #2", "enter render", "exit", "exit", "EndPath"));
    run();
    const std::vector<PhpRecord> next = receiveTrace();
    ASSERT_FALSE(next.empty());
    // The next request must start with a different tag from the one before it.
    EXPECT_NE(records[0].tagId, next[0].tagId);
}

// Two request threads of one process: a configuration change published between their requests
// is applied by each of them at its next request, the one that read it and the other alike.
TEST_F(RequestTraceTest, AConfigurationChangeIsAppliedByEveryThread) {
    if (!php5::Engine::threadSafe()) {
        GTEST_SKIP() << "one request thread per process without thread safety";
    }
    tree_.php.userFunctions = {userRule("", 4, "render")};
    publish();
    scenario_.files["/index.php"] = {call("render")};
    scenario_.functions["render"] = {};
    start();
    host_->setScenario(scenario_);
    std::atomic<int> firstDone{0};
    std::atomic<bool> changed{false};
    Host::inThreads(2, [&](int) {
        host_->request(RequestInfo());
        // ++ returns the new count, so only the thread that finishes its first request second
        // clears the rules and publishes.
        if (++firstDone == 2) {
            tree_.php.userFunctions.clear();
            publish();
            changed = true;
        }
        // Both threads wait for the change, so each of them runs its second request under the
        // empty rule list.
        while (!changed.load()) {
            std::this_thread::yield();
        }
        host_->request(RequestInfo());
    });
    int renders = 0;
    // Four paths are read: the two first requests each contribute one render entry, and the two
    // second requests contribute none, giving 2.
    for (int paths = 0; paths < 4; ++paths) {
        for (const PhpRecord& r : receiveTrace()) {
            renders += r.code == 1 && r.methodName.bytes == "render" ? 1 : 0;
        }
    }
    EXPECT_EQ(2, renders);
}

}  // namespace
