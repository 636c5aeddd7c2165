#ifndef BX_BENCH_BENCHDIR_H
#define BX_BENCH_BENCHDIR_H

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bxbench {

// A fresh directory under $TMPDIR (or /tmp) for a benchmark's files, removed with everything
// in it at destruction.
class BenchDir {
public:
    explicit BenchDir(const char* prefix) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~BenchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace bxbench

#endif
