#ifndef BX_TESTS_SUPPORT_LOADERENTRYFIXTURE_H
#define BX_TESTS_SUPPORT_LOADERENTRYFIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/HostProcess.h"
#include "support/LoaderEnvironment.h"

namespace bxtest {

// A loader entry's test: an agent storage of its own, fake agent libraries placed in it under
// the names the entries ask for, and the bootstrap logs read back.
class LoaderEntryFixture : public ::testing::Test {
protected:
    static constexpr const char* DOWNLOADS = "agent/downloads/velmora/native/7.2.0.1697/linux-x86-64/";

    std::string storage() const { return environment_.storage().path(); }

    static std::string readAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::string fakeEntry(const std::string& variant) {
        return std::string(BX_FAKE_ENTRY_DIR) + "/" + variant + "/libfakeentry.so";
    }

    // The fake of the variant as the storage's newest lib<name>.so.
    void place(const std::string& variant, const std::string& name) {
        std::filesystem::create_directories(storage() + "/" + DOWNLOADS);
        std::filesystem::copy_file(fakeEntry(variant), storage() + "/" + DOWNLOADS + "lib" + name + ".so",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Every bootstrap log's text, whatever its name and rotation index.
    std::string bootstrapLogs() const {
        std::string text;
        if (std::filesystem::exists(storage() + "/log")) {
            for (const auto& entry : std::filesystem::directory_iterator(storage() + "/log")) {
                text += readAll(entry.path().string());
            }
        }
        return text;
    }

    void clearLogs() { std::filesystem::remove_all(storage() + "/log"); }

    // No collector: the storage's newest binary is loaded at once.
    std::map<std::string, std::string> offline() const {
        return {{"BX_STORAGE", storage()}, {"BX_SERVER", "127.0.0.1:1"}, {"BX_WAIT", "0"}};
    }

    static std::string loaderLibrary() { return BX_LOADER_LIBRARY; }

    LoaderEnvironment environment_;
};

}  // namespace bxtest

#endif
