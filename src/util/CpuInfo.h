#ifndef BX_UTIL_CPUINFO_H
#define BX_UTIL_CPUINFO_H

#include <apr_errno.h>
#include <apr_pools.h>

#include <cstdint>

namespace util {

class Log;

// Status of readCpuInfo when the processors report different frequencies.
const apr_status_t CPU_FREQUENCIES_DIFFER = 11;

// Reads root + "/proc/cpuinfo" (root empty or null for the running system) and, for each
// processor, its cpufreq limits under root + "/sys" (or the older root + "/proc/sys/cpu"
// files). The outputs describe the last processor; has-TSC and invariant-TSC come from its
// flags. Answers the status of a failed open, CPU_FREQUENCIES_DIFFER when two processors do not
// run at the same frequency (the reader stops there), else 0. Overlong lines are read whole and
// only their first 4095 characters looked at.
apr_status_t readCpuInfo(Log* log, apr_pool_t* pool, float* mhz, float* minMhz, float* maxMhz, bool* hasTsc,
                         bool* invariantTsc, const char* root = nullptr);

// One frequency file in kHz: pathFormat holds one "%i" for the processor number. *mhz is the
// value / 1000 whenever a line was read; a value not above 10000 is logged as a failure.
// Answers the status of the open or of the line read.
apr_status_t readCpuFrequencyFile(Log* log, apr_pool_t* pool, const char* pathFormat, int32_t cpu, float* mhz,
                                  const char* root = nullptr);

}  // namespace util

#endif
