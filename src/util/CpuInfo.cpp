/*
 * Reads processor details from /proc/cpuinfo and from per-CPU frequency files, all under the root
 * given to rootedPath, and logs them at INFO. readCpuInfo fills a ProcessorBlock from the
 * processor, cpu MHz and flags lines, and gets each numbered processor's limits through
 * readLimits. When a block ends, it is reported and copied to the caller's outputs. The scan stops
 * with CPU_FREQUENCIES_DIFFER once a later processor's frequency differs from the recorded one.
 */
#include "util/CpuInfo.h"

#include <apr_file_io.h>
#include <apr_strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "util/Log.h"
#include "util/ProcFiles.h"
#include "util/String.h"

namespace util {

namespace {

const size_t CPUINFO_LINE_SIZE = 4096;
const size_t FREQUENCY_LINE_SIZE = 128;

// One line into buffer (at most size - 1 characters). The rest of a longer line is read and
// dropped, so that it is never taken for a line of its own.
apr_status_t readLine(apr_file_t* file, char* buffer, size_t size) {
    apr_status_t status = apr_file_gets(buffer, static_cast<int>(size), file);
    if (status != APR_SUCCESS) {
        buffer[0] = '\0';
        return status;
    }
    size_t length = std::strlen(buffer);
    // A line that filled the buffer without its newline is longer: for size 4096 that is 4095
    // characters kept, and the remainder is skipped up to the next newline.
    if (length > 0 && length + 1 == size && buffer[length - 1] != '\n') {
        char ch = 0;
        while (apr_file_getc(&ch, file) == APR_SUCCESS && ch != '\n') {
        }
    }
    return APR_SUCCESS;
}

// The first digit at or after offset; null when the line is shorter or holds none.
const char* firstDigitFrom(const char* line, size_t offset) {
    // "processor\t: 3" with offset 10 starts at ": 3" and returns a pointer to the "3", while a
    // line of at most 10 characters gives null.
    if (std::strlen(line) <= offset) {
        return nullptr;
    }
    const char* p = line + offset;
    while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) {
        ++p;
    }
    return *p != '\0' ? p : nullptr;
}

void info(Log* log, const char* format, ...) {
    if (log == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    log->vlog(Log::INFO, format, args);
    va_end(args);
}

struct ProcessorBlock {
    // -1 marks a block whose processor line was missing or unreadable, and such a block is never
    // reported.
    int number = -1;
    float mhz = 0;
    float minMhz = 0;
    float maxMhz = 0;
    bool hasTsc = false;
    bool invariantTsc = false;
    String flags;
};

void readLimits(Log* log, apr_pool_t* pool, ProcessorBlock& block, const char* root) {
    // sysfs is tried first, and a maximum is read only from the source whose minimum was read, so
    // the two limits never mix sources.
    if (readCpuFrequencyFile(log, pool, "/sys/devices/system/cpu/cpu%i/cpufreq/cpuinfo_min_freq", block.number,
                             &block.minMhz, root) == APR_SUCCESS) {
        readCpuFrequencyFile(log, pool, "/sys/devices/system/cpu/cpu%i/cpufreq/cpuinfo_max_freq", block.number,
                             &block.maxMhz, root);
    } else if (readCpuFrequencyFile(log, pool, "/proc/sys/cpu/%i/speed-min", block.number, &block.minMhz, root) ==
               APR_SUCCESS) {
        readCpuFrequencyFile(log, pool, "/proc/sys/cpu/%i/speed-max", block.number, &block.maxMhz, root);
    }
}

}  // namespace

apr_status_t readCpuFrequencyFile(Log* log, apr_pool_t* pool, const char* pathFormat, int32_t cpu, float* mhz,
                                  const char* root) {
    char relative[4096];
    apr_snprintf(relative, sizeof(relative), pathFormat, cpu);
    String path = rootedPath(root, relative);

    apr_file_t* file = nullptr;
    apr_status_t status = apr_file_open(&file, path.c_str(), APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, pool);
    if (status != APR_SUCCESS) {
        return status;
    }
    char line[FREQUENCY_LINE_SIZE];
    status = apr_file_gets(line, sizeof(line), file);
    apr_file_close(file);
    if (status != APR_SUCCESS) {
        return status;
    }
    float value = 0;
    // An unparsable value, or one of 10000 kHz or less, is only logged and still stored (0 when
    // nothing parsed); 2400000 kHz is stored as 2400 MHz.
    if (std::sscanf(line, "%f", &value) != 1 || !(value > 10000)) {
        info(log, "Failed reading CPU frequency from sysfs/procfs");
    }
    // The files give kHz.
    *mhz = value / 1000;
    return APR_SUCCESS;
}

apr_status_t readCpuInfo(Log* log, apr_pool_t* pool, float* mhz, float* minMhz, float* maxMhz, bool* hasTsc,
                         bool* invariantTsc, const char* root) {
    *mhz = 0;
    *minMhz = 0;
    *maxMhz = 0;
    *hasTsc = false;
    *invariantTsc = false;

    // All five outputs were zeroed first, so they stay zero or false when the file cannot be
    // opened or no block is reported.
    String path = rootedPath(root, "/proc/cpuinfo");
    apr_file_t* file = nullptr;
    apr_status_t status =
        apr_file_open(&file, path.c_str(), APR_FOPEN_READ | APR_FOPEN_BUFFERED, APR_FPROT_OS_DEFAULT, pool);
    if (status != APR_SUCCESS) {
        return status;
    }

    char line[CPUINFO_LINE_SIZE];
    ProcessorBlock block;
    int lastReported = -1;
    apr_status_t result = APR_SUCCESS;
    while (readLine(file, line, sizeof(line)) == APR_SUCCESS) {
        if (strncasecmp(line, "processor", 9) == 0) {
            const char* digits = firstDigitFrom(line, 10);
            int number = -1;
            if (digits == nullptr || std::sscanf(digits, "%i", &number) != 1 || number < 0) {
                info(log, "Failed reading CPU info from procfs");
                number = -1;
            }
            block = ProcessorBlock();
            block.number = number;
            if (number >= 0) {
                readLimits(log, pool, block, root);
            }
        } else if (strncasecmp(line, "cpu MHz", 7) == 0) {
            const char* digits = firstDigitFrom(line, 8);
            float value = 0;
            if (digits == nullptr || std::sscanf(digits, "%f", &value) != 1 || !(value > 100)) {
                info(log, "Failed reading CPU frequency from procfs");
            }
            block.mhz = value;
        } else if (strncasecmp(line, "flags", 5) == 0) {
            // Skips "flags" and one more character, so "flags\t\t: fpu tsc" keeps "\t: fpu tsc",
            // and the searches find each word after a blank.
            block.flags = std::strlen(line) > 6 ? String(line + 6) : String();
            block.hasTsc = block.flags.indexOf(" tsc") >= 0;
            block.invariantTsc = block.flags.indexOf(" constant_tsc") >= 0 && block.flags.indexOf(" nonstop_tsc") >= 0;
        } else if (std::isspace(static_cast<unsigned char>(line[0])) && block.number >= 0 &&
                   block.number != lastReported) {
            // A line starting with whitespace, such as the empty line that ends each block,
            // triggers the report once per processor number.
            String flags(block.flags);
            flags.replace(':', ' ');
            flags.trim();
            info(log, "CPU%i: cpu MHz: %7.4f (min/max MHz: %7.4f/%7.4f)  has TSC: %s, supports Invariant TSC: %s",
                 block.number, static_cast<double>(block.mhz), static_cast<double>(block.minMhz),
                 static_cast<double>(block.maxMhz), block.hasTsc ? "yes" : "no", block.invariantTsc ? "yes" : "no");
            info(log, "CPU%i: flags='%s'", block.number, flags.c_str());
            lastReported = block.number;
            // Processor 0 is never compared; its values just become the first ones recorded.
            if (block.number != 0) {
                // With invariant TSC the maximum frequency is compared, otherwise the current one,
                // and recorded follows the flag of the last reported block. So 3000 against 3000
                // passes, while 2400 against 3000 stops the scan.
                float mine = block.invariantTsc ? block.maxMhz : block.mhz;
                float recorded = *invariantTsc ? *maxMhz : *mhz;
                if (mine != recorded) {
                    info(log,
                         "Processors have different CPU frequencies (%7.4f vs. %7.4f). To ensure accurate timing, "
                         "the hardware timer has been disabled.",
                         static_cast<double>(mine), static_cast<double>(recorded));
                    // The break leaves the outputs holding the last processor that matched.
                    result = CPU_FREQUENCIES_DIFFER;
                    break;
                }
            }
            *mhz = block.mhz;
            *minMhz = block.minMhz;
            *maxMhz = block.maxMhz;
            *hasTsc = block.hasTsc;
            *invariantTsc = block.invariantTsc;
        }
    }
    apr_file_close(file);
    return result;
}

}  // namespace util
