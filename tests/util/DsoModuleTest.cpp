/*
 * Exercises util::DsoModule through loading, symbol lookup and unloading of the test library named
 * by BX_TEST_DSO_MODULE, and util::lookupProcessSymbol against a function exported by the test
 * program itself. Each failure is expected as a util::AprException that carries an APR status. Its
 * message is built from a fixed prefix, the path or symbol name, and APR's text for the status.
 * After a failed call the module's state is checked again: a failed load leaves nothing loaded,
 * and a failed lookup leaves the library usable.
 */
#include "util/DsoModule.h"

#include <gtest/gtest.h>

#include <string>

#include "util/AprPool.h"
#include "util/Exceptions.h"

// Exported by the test program (linked with exported symbols) for lookupProcessSymbol.
extern "C" __attribute__((visibility("default"))) int bxTestExportedProbe(int value) { return value + 1; }

namespace {

using util::DsoModule;

// compare returns 0 only when the first prefix.size() characters equal prefix; a shorter text
// compares unequal.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(DsoModuleTest, LoadsAndResolves) {
    DsoModule module;
    EXPECT_FALSE(module.isLoaded());
    module.load(BX_TEST_DSO_MODULE);
    EXPECT_TRUE(module.isLoaded());
    // getSymbol returns an untyped symbol, so it must be cast to the function's real type before
    // the call.
    auto answer = reinterpret_cast<int (*)()>(module.getSymbol("bxTestModuleAnswer"));
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(42, answer());
    // unload clears isLoaded, and a second unload on an unloaded module must not throw.
    module.unload();
    EXPECT_FALSE(module.isLoaded());
    module.unload();  // twice is harmless
}

TEST(DsoModuleTest, MissingLibrary) {
    const std::string path = "/nonexistent/dir/libmissing.so";
    DsoModule module;
    try {
        module.load(path.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const util::AprException& e) {
        EXPECT_EQ(APR_EDSOOPEN, e.getStatus());
        // Expected text: fixed prefix, the path, ": ", then APR's text for APR_EDSOOPEN.
        const std::string expected =
            "Could not load module " + path + ": " + util::aprErrorString(APR_EDSOOPEN).c_str();
        EXPECT_EQ(expected, e.what());
    }
    EXPECT_FALSE(module.isLoaded());
}

TEST(DsoModuleTest, PercentSignsInThePathAreText) {
    // The path is part of the message, never part of its format.
    const std::string path = "/nonexistent/%s%n%d.so";
    DsoModule module;
    try {
        module.load(path.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const util::AprException& e) {
        // Matching this byte for byte shows that %s, %n and %d were copied literally and not
        // expanded.
        const std::string expected =
            "Could not load module " + path + ": " + util::aprErrorString(APR_EDSOOPEN).c_str();
        EXPECT_EQ(expected, e.what());
    }
}

TEST(DsoModuleTest, MissingSymbol) {
    DsoModule module;
    module.load(BX_TEST_DSO_MODULE);
    try {
        module.getSymbol("bxNoSuchSymbol");
        ADD_FAILURE() << "no exception";
    } catch (const util::AprException& e) {
        const std::string text = e.what();
        // The message has three parts in order: the prefix with the symbol name, the loader's
        // error, and finally "/" followed by APR's text.
        EXPECT_TRUE(startsWith(text, "Could not resolve symbol bxNoSuchSymbol: ")) << text;
        // The loader's own text, then APR's text for the status.
        EXPECT_NE(std::string::npos, text.find("undefined symbol: bxNoSuchSymbol")) << text;
        // Checks the tail: the message ends with "/" plus the text for the status that the
        // exception itself carries.
        const std::string aprText = std::string("/") + util::aprErrorString(e.getStatus()).c_str();
        EXPECT_EQ(aprText, text.substr(text.size() - aprText.size())) << text;
    }
    // The library stays usable after a failed lookup.
    EXPECT_NE(nullptr, module.getSymbol("bxTestModuleAnswer"));
}

// With nothing loaded, getSymbol throws with the same prefix instead of returning null.
TEST(DsoModuleTest, GetSymbolWithoutALibraryRaises) {
    DsoModule module;
    try {
        module.getSymbol("bxTestModuleAnswer");
        ADD_FAILURE() << "no exception";
    } catch (const util::AprException& e) {
        EXPECT_TRUE(startsWith(e.what(), "Could not resolve symbol bxTestModuleAnswer: ")) << e.what();
    }
}

TEST(DsoModuleTest, LookupProcessSymbol) {
    int (*probe)(int) = nullptr;
    // On success the found address is written through the typed function pointer.
    ASSERT_TRUE(util::lookupProcessSymbol("bxTestExportedProbe", &probe));
    ASSERT_NE(nullptr, probe);
    EXPECT_EQ(8, probe(7));

    // Seeded with a known non-null value so that any write by a failed lookup would show up.
    apr_dso_handle_sym_t untouched = reinterpret_cast<apr_dso_handle_sym_t>(&bxTestExportedProbe);
    EXPECT_FALSE(util::lookupProcessSymbol("bxNoSuchProcessSymbol", &untouched));
    // A failed lookup returns false and leaves the output exactly as it was.
    EXPECT_EQ(reinterpret_cast<apr_dso_handle_sym_t>(&bxTestExportedProbe), untouched);
}

}  // namespace
