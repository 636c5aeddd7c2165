/*
 * Checks util's platform queries against what the test host itself reports: uname values,
 * processor and memory counts, cpuid leaves, thread ids, stack limits and sizes, the executable
 * path and the command line. Queries that read system files take a root directory, so the tests
 * write fixture trees into a TempDir and pass its path. Several expectations assume a 64-bit x86
 * Linux host with glibc. Text results come back as util::String and are compared through str, and
 * buffers returned through char** are given back with util::freeMemory.
 */
#include "support/Text.h"
#include "util/Platform.h"

#include <apr_thread_proc.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/TempDir.h"
#include "util/AprPool.h"
#include "util/Memory.h"

namespace {

using util::String;

using bxtest::str;

TEST(PlatformTest, UnameValuesAndTheirTruncation) {
    char buffer[256];
    // The expected values assume a 64-bit x86 Linux host.
    util::getOsName(buffer, sizeof(buffer));
    EXPECT_STREQ("Linux", buffer);
    util::getOsArchitecture(buffer, sizeof(buffer));
    EXPECT_STREQ("x86_64", buffer);
    util::getOsVersion(buffer, sizeof(buffer));
    EXPECT_GT(std::strlen(buffer), 0u);

    char small[3];
    // The value is cut to fit the buffer with a terminating NUL, so a 3-byte buffer holds "Li".
    util::getOsName(small, sizeof(small));
    EXPECT_STREQ("Li", small);
}

TEST(PlatformTest, ProcessorCountIgnoresTheLogicalArgument) {
    char physical[32];
    char logical[32];
    util::getProcessorCount(physical, sizeof(physical), 0);
    // The third argument makes no difference: both calls give the configured processor count as
    // decimal text.
    util::getProcessorCount(logical, sizeof(logical), 1);
    EXPECT_STREQ(physical, logical);
    EXPECT_EQ(std::to_string(sysconf(_SC_NPROCESSORS_CONF)), physical);

    char memory[32];
    util::getPhysicalMemory(memory, sizeof(memory));
    // Physical memory is the page count times the page size, written in decimal.
    EXPECT_EQ(std::to_string(sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE)), memory);
}

TEST(PlatformTest, PlatformNamesAndLibraryPieces) {
    // Numbers outside the known kinds give "unknown", as 99 and -1 show; the address width is
    // printed as given.
    EXPECT_EQ("darwin-ppc-32", str(util::formatPlatformString(7, 4, 32)));
    EXPECT_EQ("linux-x86-64", str(util::getPlatformString()));
    EXPECT_EQ("unknown-unknown-16", str(util::formatPlatformString(99, -1, 16)));
    EXPECT_EQ("windows-ppcle-64", str(util::formatPlatformString(1, 8, 64)));

    const struct {
        int32_t kind;
        const char* prefix;
        const char* extension;
    } cases[] = {
        {0, "lib", "so"}, {1, "", "dll"}, {2, "lib", "so"},   {3, "lib", "sl"},  {4, "lib", "so"},
        {5, "lib", "so"}, {6, "lib", "so"}, {7, "lib", "dylib"}, {8, "lib", "so"}, {-1, "lib", "so"},
    };
    // Kind 1 gets no prefix and dll, kinds 3 and 7 get their own extensions, and every other kind,
    // -1 included, falls back to lib and so.
    for (const auto& c : cases) {
        EXPECT_STREQ(c.prefix, util::getLibraryPrefix(c.kind)) << c.kind;
        EXPECT_STREQ(c.extension, util::getLibraryExtension(c.kind)) << c.kind;
    }
    EXPECT_EQ(2, util::getOsKind());
    EXPECT_EQ(1, util::getArchitectureKind());
    EXPECT_EQ(64, util::getAddressBits());
}

TEST(PlatformTest, CpuidAndTheDescription) {
    uint32_t a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(util::cpuid(0, &a, &b, &c, &d));
    const uint32_t highest = a;
    // Leaf 0 reports the highest standard leaf in a, and one above it is refused; leaf 0x80000000
    // does the same for the extended range, and the next call tests one above the maximum it
    // leaves in a.
    EXPECT_FALSE(util::cpuid(highest + 1, &a, &b, &c, &d));
    ASSERT_TRUE(util::cpuid(0x80000000u, &a, &b, &c, &d));
    EXPECT_FALSE(util::cpuid(a + 1, &a, &b, &c, &d));
    // The hypervisor leaves have no maximum of their own: they are always read.
    EXPECT_TRUE(util::cpuid(util::HYPERVISOR_LEAF_FIRST, &a, &b, &c, &d));
    // The hypervisor range is accepted up to 0x40000F00 and refused from 0x40001000.
    EXPECT_TRUE(util::cpuid(0x40000F00u, &a, &b, &c, &d));
    EXPECT_FALSE(util::cpuid(0x40001000u, &a, &b, &c, &d));

    const std::string description = str(util::getCpuDescription());
    EXPECT_NE(std::string::npos, description.find(" Family ")) << description;
    EXPECT_NE(std::string::npos, description.find(", Stepping ")) << description;
    EXPECT_EQ(12u, description.find(" Family ")) << "the vendor text is 12 characters";
}

TEST(PlatformTest, ThreadIdFoldsTheHandle) {
    uint64_t handle = static_cast<uint64_t>(pthread_self());
    // The 64-bit handle is folded by XOR of its high and low halves: a handle of
    // 0x0000000100000002 gives id 3.
    EXPECT_EQ(static_cast<uint32_t>(handle ^ (handle >> 32)), util::getCurrentThreadId());
}

TEST(PlatformTest, StackSizeLimitFollowsTheSoftLimit) {
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_STACK, &saved));
    // The value reported is the soft limit, not the hard one.
    EXPECT_EQ(static_cast<uint64_t>(saved.rlim_cur), util::getStackSizeLimit());

    const rlim_t eight = 8u * 1024 * 1024;
    // The soft limit can be raised to 8 MiB only when the hard limit permits it; otherwise this
    // step is skipped.
    if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max >= eight) {
        struct rlimit changed = saved;
        changed.rlim_cur = eight;
        ASSERT_EQ(0, setrlimit(RLIMIT_STACK, &changed));
        EXPECT_EQ(8388608u, util::getStackSizeLimit());
    }
    if (saved.rlim_max == RLIM_INFINITY) {
        struct rlimit changed = saved;
        changed.rlim_cur = RLIM_INFINITY;
        ASSERT_EQ(0, setrlimit(RLIMIT_STACK, &changed));
        // An unlimited soft limit reads as all ones, which is never below the agent's stack size.
        EXPECT_EQ(~static_cast<uint64_t>(0), util::getStackSizeLimit());
        EXPECT_FALSE(util::getStackSizeLimit() < util::getAgentThreadStackSize());
    }
    // The original limit is restored so that later tests and threads see the host's setting.
    ASSERT_EQ(0, setrlimit(RLIMIT_STACK, &saved));
}

// Written by the new thread and read after apr_thread_join, which orders the write before the
// read.
size_t gObservedStackSize = 0;

void* APR_THREAD_FUNC recordStackSize(apr_thread_t*, void*) {
    pthread_attr_t attributes;
    // pthread_getattr_np is a glibc call that reports the running thread's actual stack size.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &gObservedStackSize);
        pthread_attr_destroy(&attributes);
    }
    return nullptr;
}

size_t stackOfThreadWith(uint64_t requested) {
    // The pool and the attributes live only until return, which comes after the thread has been
    // joined.
    util::AprPool pool(nullptr, String());
    apr_threadattr_t* attributes = nullptr;
    EXPECT_EQ(APR_SUCCESS, apr_threadattr_create(&attributes, pool.getPool()));
    EXPECT_EQ(APR_SUCCESS, util::setThreadStackSize(attributes, requested));
    gObservedStackSize = 0;
    apr_thread_t* thread = nullptr;
    EXPECT_EQ(APR_SUCCESS, apr_thread_create(&thread, attributes, recordStackSize, nullptr, pool.getPool()));
    apr_status_t result = APR_SUCCESS;
    apr_thread_join(&result, thread);
    return gObservedStackSize;
}

TEST(PlatformTest, ThreadStackSizeIsNeverMadeSmallerThanTheDefault) {
    const uint64_t defaultSize = util::getDefaultThreadStackSize();
    ASSERT_GT(defaultSize, 0u);
    // Asked a second time to show the value is stable between calls.
    EXPECT_EQ(defaultSize, util::getDefaultThreadStackSize());
    // The agent's thread stack is 0x100000 bytes, 1 MiB.
    EXPECT_EQ(0x100000u, util::getAgentThreadStackSize());

    // A smaller request keeps the default.
    EXPECT_GE(stackOfThreadWith(defaultSize / 2), defaultSize);
    // A larger one is applied.
    EXPECT_GE(stackOfThreadWith(defaultSize * 2), defaultSize * 2);
}

TEST(PlatformTest, DistributionFromTheFirstFileThatOpens) {
    // os-release wins over redhat-release, and redhat-release over lsb-release, when both exist;
    // debian_version alone is prefixed with "Debian ".
    const struct {
        std::vector<std::pair<std::string, std::string>> files;
        std::string expected;
    } cases[] = {
        // Control characters and every non-ASCII byte become blanks.
        {{{"etc/os-release", "NAME=\"Caf\xc3\xa9 OS\"\nID=cafe\n"}, {"etc/redhat-release", "Red"}},
         "NAME=\"Caf   OS\" ID=cafe"},
        {{{"etc/redhat-release", "Red Hat Enterprise Linux release 9.3\n"}, {"etc/lsb-release", "x"}},
         "Red Hat Enterprise Linux release 9.3"},
        {{{"etc/distrib-release", "Distrib 1\n"}}, "Distrib 1"},
        {{{"etc/debian_version", "12.5\n"}}, "Debian 12.5"},
        // One that opens wins even when empty.
        {{{"etc/os-release", ""}, {"etc/debian_version", "12.5\n"}}, ""},
        {{}, "unknown"},
    };
    // Each case gets its own TempDir, so no files carry over between cases. In the first case, the
    // two bytes of é plus the original space give three blanks, the inner newline becomes one
    // blank, and the final newline is gone.
    for (const auto& c : cases) {
        bxtest::TempDir root;
        for (const auto& file : c.files) {
            root.write(file.first, file.second);
        }
        // With no candidate file the result is "unknown", but an empty file that opens yields "".
        EXPECT_EQ(c.expected, str(util::getOsDistribution(root.path().c_str())));
    }
}

TEST(PlatformTest, ContainerTypeFromTheInitProcessGroups) {
    const struct {
        const char* cgroup;
        const char* expected;
    } cases[] = {
        {"12:cpu:/Docker/abc\n", "docker"},
        {"1:name=systemd:/lxc/c1\n2:cpu:/docker/x\n", "docker"},
        {"1:name=systemd:/LXC/c1\n", "lxc"},
        {"0::/init.scope\n", ""},
        {nullptr, ""},
    };
    // The match ignores case, and a docker line wins over an lxc line placed before it; no match,
    // or no file, gives an empty string.
    for (const auto& c : cases) {
        bxtest::TempDir root;
        if (c.cgroup != nullptr) {
            root.write("proc/1/cgroup", c.cgroup);
        }
        EXPECT_EQ(c.expected, str(util::getContainerType(root.path().c_str())));
    }
}

TEST(PlatformTest, BiosValuesAreTrimmedFirstLines) {
    bxtest::TempDir root;
    // Only the first line is kept, with surrounding blanks and tabs removed; a missing file yields
    // an empty string.
    root.write("sys/class/dmi/id/bios_vendor", "  Acme Firmware \t\nsecond line\n");
    root.write("sys/class/dmi/id/bios_version", "1.2.3\n");
    EXPECT_EQ("Acme Firmware", str(util::getBiosVendor(root.path().c_str())));
    EXPECT_EQ("1.2.3", str(util::getBiosVersion(root.path().c_str())));
    bxtest::TempDir empty;
    EXPECT_EQ("", str(util::getBiosVendor(empty.path().c_str())));
}

TEST(PlatformTest, ProcessDescriptionsNeverFail) {
    const std::string libc = str(util::getLibcVersion());
    // The libc text must start with "glibc "; user name and boot time are only required to be
    // non-empty.
    EXPECT_EQ(0u, libc.find("glibc ")) << libc;
    EXPECT_FALSE(util::getUserName().isEmpty());
    EXPECT_FALSE(util::getOsStartupTime().isEmpty());

    char* path = nullptr;
    size_t length = 0;
    ASSERT_EQ(APR_SUCCESS, util::getExecutablePath(&path, &length));
    char expected[4096];
    // readlink adds no NUL, so count gives the length; one byte of the buffer is left spare.
    ssize_t count = readlink("/proc/self/exe", expected, sizeof(expected) - 1);
    ASSERT_GT(count, 0);
    EXPECT_EQ(std::string(expected, static_cast<size_t>(count)), std::string(path, length));
    util::freeMemory(path);
}

TEST(PlatformTest, CommandLineWithBlanksAndNulsFromAFixture) {
    bxtest::TempDir root;
    // The fixture sits at proc/<own pid>/cmdline under the root: 13 bytes holding three NULs.
    root.write("proc/" + std::to_string(getpid()) + "/cmdline", std::string("php\0-d\0x=a b\0", 13));
    char* text = nullptr;
    size_t length = 0;
    bool allocated = false;
    ASSERT_EQ(APR_SUCCESS, util::readProcessCommandLine(&text, &length, &allocated, root.path().c_str()));
    ASSERT_TRUE(allocated);
    // NULs between arguments become spaces, the blank inside "x=a b" becomes an underscore, and
    // the trailing NUL leaves a trailing space; the text is still NUL-terminated after length.
    EXPECT_EQ("php -d x=a_b ", std::string(text, length));
    EXPECT_EQ('\0', text[length]);
    util::freeMemory(text);

    bxtest::TempDir empty;
    // With no cmdline file an APR status comes back and nothing is allocated, so there is nothing
    // to free.
    EXPECT_EQ(20014, util::readProcessCommandLine(&text, &length, &allocated, empty.path().c_str()));
    EXPECT_FALSE(allocated);
}

TEST(PlatformTest, OwnCommandLineNamesTheTestProgram) {
    char* text = nullptr;
    size_t length = 0;
    bool allocated = false;
    // Without a root, the real /proc entry of this process is read.
    ASSERT_EQ(APR_SUCCESS, util::readProcessCommandLine(&text, &length, &allocated));
    EXPECT_NE(std::string::npos, std::string(text, length).find("util_tests"));
    util::freeMemory(text);
}

// runCommand takes literal texts only.
template <typename T, typename = void>
struct AcceptsCommand : std::false_type {};
// The partial specialization applies only when the call compiles and yields void, the default
// second argument; otherwise the primary template's false_type is used.
template <typename T>
struct AcceptsCommand<T, decltype(util::runCommand(std::declval<String&>(), std::declval<T>()))>
    : std::true_type {};

TEST(PlatformTest, RunCommandTakesOnlyLiteralCommands) {
    // A string literal binds as a reference to a const char array, the one form accepted;
    // pointers, writable arrays and String are refused at compile time.
    static_assert(AcceptsCommand<const char (&)[5]>::value, "a literal is accepted");
    static_assert(!AcceptsCommand<const char*>::value, "a pointer to a text made at run time is refused");
    static_assert(!AcceptsCommand<char (&)[5]>::value, "a writable buffer is refused");
    static_assert(!AcceptsCommand<String>::value, "a String is refused");

    String out("stale");
    // The shell's output replaces the earlier "stale" content rather than adding to it, newlines
    // included.
    util::runCommand(out, "echo hello; echo there");
    EXPECT_EQ("hello\nthere\n", str(out));
    // A command that prints nothing leaves out empty.
    util::runCommand(out, "exit 3");
    EXPECT_TRUE(out.isEmpty());
}

}  // namespace
