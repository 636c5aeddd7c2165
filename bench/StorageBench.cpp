// The agent storage on a 32 MiB binary, the size of a large agent library: storeAndVerify
// (write under a temporary name, hash it, rename into place) beside a plain copy of the same
// bytes into a file (open, write, close), and checkHash beside a plain read of the file in the
// same 64 KiB blocks. Bytes per second are the binary's bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "BenchDir.h"
#include "bootstrap/AgentStorage.h"
#include "util/AprPool.h"
#include "util/Bin.h"
#include "util/Md5.h"

namespace {

// It also bounds the fill loop, the int cast passed to Md5 and every benchmark's byte count.
const unsigned SIZE = 32u * 1024u * 1024u;

// Members are initialised in declaration order, and storage takes dir.path() and pool.getPool(),
// so dir and pool must stay declared above storage.
struct Fixture {
    Fixture()
        : dir("bxstoragebench"),
          pool(nullptr, "StorageBench"),
          storage(nullptr, false, dir.path().c_str(), "", pool.getPool()),
          binary(SIZE, 0),
          path(dir.file("agent/downloads/velmora/native/7.2.0.1697/linux-x86-64/libbxphpagent56.so")) {
        // Bytes that do not compress or repeat, as a library's would not.
        uint64_t state = 0x9E3779B97F4A7C15ull;
        // The fill loop writes all SIZE bytes through getData(), so the length is set to SIZE
        // before any byte is written.
        binary.setLength(SIZE);
        for (unsigned i = 0; i < SIZE; ++i) {
            // Each step advances a 64-bit linear congruential state, wrapping modulo 2^64 through
            // unsigned overflow, and keeps its top 8 bits (state >> 56) as the byte.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            binary.getData()[i] = static_cast<unsigned char>(state >> 56);
        }
        // The digest is taken once from the bytes in memory; storeAndVerify and checkHash are both
        // checked against it.
        util::Md5 md5;
        md5.update(binary.getData(), static_cast<int>(SIZE));
        unsigned char digest[util::Md5::DIGEST_SIZE];
        md5.final(digest);
        hash.assign(digest, sizeof(digest));
        // Storing once here puts the file at path before any benchmark runs, so BM_CheckHash and
        // BM_PlainRead find it even when run alone; without it nothing could be measured, so a
        // failure ends the program.
        if (storage.storeAndVerify(path.c_str(), &hash, binary) != 0) {
            std::abort();
        }
    }

    bxbench::BenchDir dir;
    util::AprPool pool;
    AgentStorage storage;
    util::Bin binary;
    util::Bin hash;
    std::string path;
};

Fixture& fixture() {
    // Built on first use and kept for the whole run; all four benchmarks share its storage, path,
    // hash and binary.
    static Fixture* f = new Fixture();
    return *f;
}

void BM_StoreAndVerify(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Each iteration stores over the same path; a non-zero result marks the run as failed and
        // leaves the loop.
        if (f.storage.storeAndVerify(f.path.c_str(), &f.hash, f.binary) != 0) {
            state.SkipWithError("storeAndVerify failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SIZE);
}
BENCHMARK(BM_StoreAndVerify)->Unit(benchmark::kMillisecond);

void BM_PlainCopy(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string copy = f.dir.file("copy.so");
    for (auto _ : state) {
        // O_TRUNC empties the file each time, so every iteration writes the full SIZE bytes with
        // no temporary name, hash or rename.
        int descriptor = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const unsigned char* bytes = f.binary.getData();
        size_t left = SIZE;
        while (left > 0) {
            // write may take fewer bytes than asked; the pointer and the remaining count advance
            // by what it took until nothing is left.
            ssize_t written = ::write(descriptor, bytes, left);
            if (written <= 0) {
                state.SkipWithError("write failed");
                break;
            }
            bytes += written;
            left -= static_cast<size_t>(written);
        }
        ::close(descriptor);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SIZE);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

void BM_CheckHash(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (f.storage.checkHash(f.path.c_str(), f.hash) != 0) {
            state.SkipWithError("checkHash failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SIZE);
}
BENCHMARK(BM_CheckHash)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
    Fixture& f = fixture();
    std::unique_ptr<unsigned char[]> block(new unsigned char[AgentStorage::HASH_BLOCK_SIZE]);
    for (auto _ : state) {
        int descriptor = ::open(f.path.c_str(), O_RDONLY);
        size_t total = 0;
        for (;;) {
            // Reads stop at end of file (0) or on an error (-1).
            ssize_t read = ::read(descriptor, block.get(), AgentStorage::HASH_BLOCK_SIZE);
            if (read <= 0) {
                break;
            }
            total += static_cast<size_t>(read);
        }
        ::close(descriptor);
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(block[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SIZE);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

}  // namespace
