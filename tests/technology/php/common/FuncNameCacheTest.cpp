// The executor hook's function-name cache over op arrays of its own (the two fields it reads):
// records in the reserved slot, the opcode-address map of an opcode cache, what a request end
// and a configuration change drop.
#include <gtest/gtest.h>

#include <memory>

#include "technology/php/common/FuncNameCache.h"
#include "technology/ws/WebserverDebugFlags.h"

namespace {

struct OpArray {
    void* reserved[4] = {nullptr, nullptr, nullptr, nullptr};
    void* opcodes = nullptr;
};

// An op array of a file: its own opcodes, as the engine allocates them.
struct Function {
    explicit Function(const char* fileName) : file(fileName) { array.opcodes = &opcodes; }
    OpArray array;
    int opcodes = 0;
    const char* file;
    // A new request's copy of the op array: a fresh struct over the same opcodes, as an opcode
    // cache hands it out.
    OpArray copy() const {
        OpArray fresh;
        fresh.opcodes = array.opcodes;
        return fresh;
    }
};

FuncName* record(const char* file) {
    auto* r = new FuncName();
    r->fileName = file;
    return r;
}

TEST(FuncNameCacheTest, TheFileNameHashMultipliesBy131OverSignedBytes) {
    EXPECT_EQ(0u, FuncNameCache::hashFileName(""));
    EXPECT_EQ(static_cast<uint64_t>('a') * 131 + 'b', FuncNameCache::hashFileName("ab"));
    // A byte above 127 counts as negative.
    EXPECT_EQ(static_cast<uint64_t>(-61) * 131 + static_cast<uint64_t>(-87), FuncNameCache::hashFileName("\xc3\xa9"));
}

TEST(FuncNameCacheTest, OutsideMapModeTheSlotHoldsTheRecordUntilTheRequestEnds) {
    FuncNameCache cache;
    Function f("a.php");
    EXPECT_EQ(nullptr, cache.lookup(&f.array));
    FuncName* r = record("a.php");
    cache.store(&f.array, r, "a.php");
    EXPECT_EQ(r, f.array.reserved[FuncNameCache::DEFAULT_RESERVED_INDEX]);
    EXPECT_EQ(r, cache.lookup(&f.array));
    EXPECT_EQ(1u, cache.size());
    cache.dropCompiledFiles();
    EXPECT_EQ(0u, cache.size());
}

TEST(FuncNameCacheTest, TheConfiguredSlotIsTheOneUsed) {
    FuncNameCache cache;
    cache.setReservedIndex(1);
    Function f("a.php");
    FuncName* r = record("a.php");
    cache.store(&f.array, r, "a.php");
    EXPECT_EQ(r, f.array.reserved[1]);
    EXPECT_EQ(nullptr, f.array.reserved[3]);
}

// With an opcode cache the op arrays outlive requests: a request end drops only the records of
// the files that request compiled; the others are found again by their opcodes.
TEST(FuncNameCacheTest, MapModeKeepsTheRecordsOfFilesNotCompiledInTheRequest) {
    technology::ws::detail::resetDebugFlags(0, 0);
    FuncNameCache cache;
    cache.setMapMode(true);
    Function kept("lib.php");
    Function recompiled("index.php");
    FuncName* keptRecord = record("lib.php");
    cache.store(&kept.array, keptRecord, "lib.php");
    cache.store(&recompiled.array, record("index.php"), "index.php");
    cache.addCompiledFile("index.php");
    cache.dropCompiledFiles();
    EXPECT_EQ(1u, cache.size());

    OpArray nextRequestsKept = kept.copy();
    EXPECT_EQ(keptRecord, cache.lookup(&nextRequestsKept));
    EXPECT_EQ(keptRecord, nextRequestsKept.reserved[FuncNameCache::DEFAULT_RESERVED_INDEX]);
    OpArray nextRequestsRecompiled = recompiled.copy();
    EXPECT_EQ(nullptr, cache.lookup(&nextRequestsRecompiled));

    cache.clear();
    EXPECT_EQ(0u, cache.size());
    OpArray afterChange = kept.copy();
    EXPECT_EQ(nullptr, cache.lookup(&afterChange));
}

TEST(FuncNameCacheTest, MapModeLearnsNoCompiledFilesWhileOpcodeManipulationIsSuppressed) {
    technology::ws::detail::resetDebugFlags(technology::ws::DEBUG_FLAG_SUPPRESS_OPCODE_MANIPULATION, 0);
    FuncNameCache cache;
    cache.setMapMode(true);
    Function f("index.php");
    cache.store(&f.array, record("index.php"), "index.php");
    cache.addCompiledFile("index.php");
    cache.dropCompiledFiles();
    EXPECT_EQ(1u, cache.size());
    technology::ws::detail::resetDebugFlags(0, 0);
}

TEST(FuncNameCacheTest, ASecondRecordForOneOpArrayReplacesTheFirstInMapMode) {
    FuncNameCache cache;
    cache.setMapMode(true);
    Function f("a.php");
    cache.store(&f.array, record("a.php"), "a.php");
    f.array.reserved[FuncNameCache::DEFAULT_RESERVED_INDEX] = nullptr;
    FuncName* second = record("a.php");
    cache.store(&f.array, second, "a.php");
    EXPECT_EQ(1u, cache.size());
    OpArray copy = f.copy();
    EXPECT_EQ(second, cache.lookup(&copy));
}

TEST(FuncNameCacheTest, TheNoRuleMarkIsNoRule) {
    FuncName r;
    EXPECT_FALSE(r.hasRule());
    r.functors = FuncName::NO_RULE;
    EXPECT_FALSE(r.hasRule());
    Whitelist::Configure rule;
    r.functors = &rule;
    EXPECT_TRUE(r.hasRule());
}

}  // namespace
