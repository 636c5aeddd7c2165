/*
 * Decides which hypervisor hosts the machine and whether it runs on a cloud. detect tries the
 * hypervisor rules in a fixed order (processor identification, then BIOS and DMI files, then the
 * kernel log) and keeps the first one that names a hypervisor. It then checks the Azure
 * environment variables; without them it starts the EC2 probe on its own thread and waits a
 * bounded time for it. The probe's thread stays in probeThread_ until sendPendingCloudEvent or the
 * destructor finds the probe ended and deletes it. Processor identification and the kernel log go
 * through the SystemCalls function pointers of the settings, so either can be absent.
 */
#include "metrics/VirtualizationDetectorCommon.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "util/AprThread.h"
#include "util/Log.h"
#include "util/Platform.h"
#include "util/ProcFiles.h"

namespace util {

namespace {

// The processor identification leaf where a hypervisor places its 12-character vendor signature in
// EBX, ECX and EDX.
const uint32_t SIGNATURE_LEAF = 0x40000000u;
// These leaves are searched for a Xen signature behind a Hyper-V one: 15 leaves from 0x40000100 in
// steps of 0x100, so the last is 0x40000F00.
const uint32_t FIRST_SCANNED_LEAF = 0x40000100u;
const uint32_t SCANNED_LEAF_STEP = 0x100u;
const int SCANNED_LEAVES = 15;
// Action numbers for klogctl as in syslog(2): read the whole ring buffer, and query its size.
const int KLOG_ACTION_READ_ALL = 3;
const int KLOG_ACTION_SIZE_BUFFER = 10;
// The smallest read buffer scanKernelLog allocates, whatever size klogctl reports.
const int KLOG_MINIMUM_BUFFER = 16385;

// True when text begins with prefix; a shorter text differs at its terminating NUL, so no bytes
// past it are compared.
bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The std::string form: compare clamps the length to the text, so a shorter text compares unequal.
bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// EBX, ECX, EDX of a leaf, each four characters in memory order.
bool signatureIs(const uint32_t (&registers)[3], const char* signature) {
    return std::memcmp(registers, signature, 12) == 0;
}

// Strips the same six whitespace characters from both ends; an empty or all-whitespace text gives
// an empty string.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// The first line of root + path, trimmed; false when it cannot be read.
bool readTrimmedFirstLine(const SystemPaths& paths, const char* path, std::string& out) {
    char buffer[1024];
    // paths.sys places the path below the configured system root.
    const String full = paths.sys(path);
    if (!readFirstLine(full.c_str(), buffer, static_cast<int32_t>(sizeof(buffer)))) {
        return false;
    }
    out = trimInPlace(buffer);
    return true;
}

}  // namespace

// ec2_ is built from the probe settings; no thread runs until detectCloud starts one.
VirtualizationDetectorCommon::VirtualizationDetectorCommon(Log* log, const VirtualizationSettings& settings)
    : log_(log),
      settings_(settings),
      cloudType_(CLOUD_NONE),
      hypervisorType_(HYPERVISOR_NONE),
      ec2_(settings.probe),
      probeThread_(nullptr) {}

VirtualizationDetectorCommon::~VirtualizationDetectorCommon() {
    // With a null sink this only deletes the thread of a probe that has already ended, and sends
    // nothing.
    sendPendingCloudEvent(nullptr);
    // Deleting the thread joins it; the probe's time-outs bound the wait.
    delete probeThread_;
    probeThread_ = nullptr;
}

// HYPERVISOR_NONE has no case of its own and, like any other unmatched kind, gives "unknown".
const char* VirtualizationDetectorCommon::hypervisorName(int32_t kind) {
    switch (kind) {
        case HYPERVISOR_VMWARE:
            return "VMware";
        case HYPERVISOR_XEN:
            return "Xen";
        case HYPERVISOR_HYPERV:
            return "Hyper-V";
        case HYPERVISOR_VIRTUALBOX:
            return "VirtualBox";
        default:
            return "unknown";
    }
}

// Unlike hypervisorName, the none kind has its own text here; any other unmatched kind gives
// "unknown".
const char* VirtualizationDetectorCommon::cloudName(int32_t kind) {
    switch (kind) {
        case CLOUD_NONE:
            return "not detected";
        case CLOUD_EC2:
            return "EC2";
        case CLOUD_AZURE:
            return "Azure";
        default:
            return "unknown";
    }
}

// The hypervisor is logged whatever it is, "unknown" included; the cloud is logged only when one
// was found. Cloud detection may block for the probe's wait.
void VirtualizationDetectorCommon::detect() {
    hypervisorType_ = detectHypervisor();
    if (log_ != nullptr) {
        log_->logAligned(Log::INFO, 30, "Hypervisor", "%s", getHypervisorName());
    }
    cloudType_ = detectCloud();
    if (cloudType_ != CLOUD_NONE && log_ != nullptr) {
        log_->logAligned(Log::INFO, 30, "Cloud", "%s", getCloudTypeName());
    }
}

// Cheaper rules come first: a later source is consulted only while every earlier one found
// nothing.
int32_t VirtualizationDetectorCommon::detectHypervisor() {
    int32_t kind = detectFromCpuid();
    if (kind == HYPERVISOR_NONE) {
        kind = detectFromFiles();
    }
    if (kind == HYPERVISOR_NONE) {
        kind = scanKernelLog();
    }
    return kind;
}

int32_t VirtualizationDetectorCommon::detectFromCpuid() {
    const SystemCalls& calls = settings_.systemCalls;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    // Leaf 1 ECX bit 31 is the hypervisor-present bit; when it is clear, or there is no cpuid
    // call, no signature is read.
    if (calls.cpuid == nullptr || !calls.cpuid(1, &a, &b, &c, &d) || (c & 0x80000000u) == 0) {
        return HYPERVISOR_NONE;
    }
    uint32_t signature[3] = {0, 0, 0};
    // EAX is read into a and ignored; only the three signature registers count.
    if (!calls.cpuid(SIGNATURE_LEAF, &a, &signature[0], &signature[1], &signature[2])) {
        return HYPERVISOR_NONE;
    }
    if (signatureIs(signature, "VMwareVMware")) {
        return HYPERVISOR_VMWARE;
    }
    if (signatureIs(signature, "Microsoft Hv")) {
        // Xen may present itself as Hyper-V first and put its own signature higher up.
        for (int i = 0; i < SCANNED_LEAVES; ++i) {
            uint32_t next[3] = {0, 0, 0};
            // For i = 0 the leaf is 0x40000100, for i = 1 it is 0x40000200; a leaf whose call
            // fails is skipped, not taken as the end of the scan.
            const uint32_t leaf = FIRST_SCANNED_LEAF + static_cast<uint32_t>(i) * SCANNED_LEAF_STEP;
            if (calls.cpuid(leaf, &a, &next[0], &next[1], &next[2]) && signatureIs(next, "XenVMMXenVMM")) {
                return HYPERVISOR_XEN;
            }
        }
        // If none of the fifteen leaves carries a Xen signature, the Hyper-V result stands.
        return HYPERVISOR_HYPERV;
    }
    if (signatureIs(signature, "XenVMMXenVMM")) {
        return HYPERVISOR_XEN;
    }
    return HYPERVISOR_NONE;
}

int32_t VirtualizationDetectorCommon::detectFromFiles() {
    const SystemPaths& paths = settings_.systemPaths;
    // The version prefixes are tried in order and the first match wins; when none fits, the BIOS
    // vendor is checked next.
    const String biosVersion = getBiosVersion(paths.rootOrNull());
    const char* version = biosVersion.c_str();
    if (startsWith(version, "VMware-") || startsWith(version, "VMW")) {
        return HYPERVISOR_VMWARE;
    }
    if (startsWith(version, "Xen - ")) {
        return HYPERVISOR_XEN;
    }
    if (startsWith(version, "VRTUAL - ")) {
        return HYPERVISOR_HYPERV;
    }
    if (startsWith(version, "VirtualBox") || startsWith(version, "VBOX")) {
        return HYPERVISOR_VIRTUALBOX;
    }
    const String biosVendor = getBiosVendor(paths.rootOrNull());
    // Both spellings of the vendor are accepted; the comparison is case-sensitive.
    if (startsWith(biosVendor.c_str(), "VMWare") || startsWith(biosVendor.c_str(), "VMware")) {
        return HYPERVISOR_VMWARE;
    }
    std::string line;
    // Each remaining file is read only if it exists and is readable, and a failed read moves on to
    // the next rule; /hypervisor/type must read exactly "xen" after trimming.
    if (readTrimmedFirstLine(paths, "/hypervisor/type", line) && line == "xen") {
        return HYPERVISOR_XEN;
    }
    if (readTrimmedFirstLine(paths, "/class/dmi/id/product_name", line) && startsWith(line, "VMware")) {
        return HYPERVISOR_VMWARE;
    }
    if (readTrimmedFirstLine(paths, "/class/dmi/id/sys_vendor", line) && startsWith(line, "VMware")) {
        return HYPERVISOR_VMWARE;
    }
    return HYPERVISOR_NONE;
}

int32_t VirtualizationDetectorCommon::scanKernelLog() {
    const SystemCalls& calls = settings_.systemCalls;
    if (calls.klogctl == nullptr) {
        return HYPERVISOR_NONE;
    }
    // Asks the kernel for the size of the log buffer; a negative result ends this rule with no
    // hypervisor.
    const int size = calls.klogctl(KLOG_ACTION_SIZE_BUFFER, nullptr, 0);
    if (size < 0) {
        return HYPERVISOR_NONE;
    }
    // One byte above the reported size, but at least KLOG_MINIMUM_BUFFER: a reported 4096 gives
    // 16385 bytes, and 100000 gives 100001.
    const size_t capacity = static_cast<size_t>(size) + 1 > static_cast<size_t>(KLOG_MINIMUM_BUFFER)
                                ? static_cast<size_t>(size) + 1
                                : static_cast<size_t>(KLOG_MINIMUM_BUFFER);
    // The buffer is zero-filled and allocated with nothrow; an allocation failure just means the
    // kernel log gives no result.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]());
    if (!buffer) {
        return HYPERVISOR_NONE;
    }
    // Reads at most capacity - 1 bytes, so the last byte of the buffer stays zero.
    const int read = calls.klogctl(KLOG_ACTION_READ_ALL, buffer.get(), static_cast<int>(capacity - 1));
    if (read < 0) {
        return HYPERVISOR_NONE;
    }
    // Clamps the count to the buffer, so a count larger than the buffer cannot move end past it.
    const size_t length = static_cast<size_t>(read) < capacity ? static_cast<size_t>(read) : capacity - 1;
    const char* at = buffer.get();
    const char* end = at + length;
    // Each line is tested without its line feed, and the first line that names a hypervisor
    // decides; a last line without a feed runs to end.
    while (at < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (lineEnd == nullptr) {
            lineEnd = end;
        }
        const int32_t kind = testKernelLogLine(at, static_cast<size_t>(lineEnd - at));
        if (kind != HYPERVISOR_NONE) {
            return kind;
        }
        // After the last line, at may pass end by one, and the loop condition stops there.
        at = lineEnd + 1;
    }
    return HYPERVISOR_NONE;
}

// Example: "<6>[    0.000000] Hypervisor detected: VMware" loses "<6>" and the bracketed stamp,
// leaving " Hypervisor detected: VMware". The leading space defeats the VMware prefix test, the
// colon splits the text into "Hypervisor detected" and "VMware", and the result is VMware.
int32_t VirtualizationDetectorCommon::testKernelLogLine(const char* line, size_t length) {
    std::string rest(line, length);
    // The bracketed stamp is removed only after a "<...>" level, and an unclosed "<" or "["
    // rejects the line.
    if (startsWith(rest, "<")) {
        const size_t close = rest.find('>');
        if (close == std::string::npos) {
            return HYPERVISOR_NONE;
        }
        rest.erase(0, close + 1);
        if (startsWith(rest, "[")) {
            const size_t stamp = rest.find(']');
            if (stamp == std::string::npos) {
                return HYPERVISOR_NONE;
            }
            rest.erase(0, stamp + 1);
        }
    }
    // A line led by VMware counts, except one led by "VMware vmxnet"; these prefix tests see
    // leading spaces, so they hit only lines that have none.
    if (startsWith(rest, "VMware") && !startsWith(rest, "VMware vmxnet")) {
        return HYPERVISOR_VMWARE;
    }
    if (startsWith(rest, "Vendor: VMware")) {
        return HYPERVISOR_VMWARE;
    }
    // The other rules need a "key: value" form: first is the trimmed text before the first colon,
    // and second is the trimmed text up to the next colon or the end.
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) {
        return HYPERVISOR_NONE;
    }
    const std::string first = trimmed(rest.substr(0, colon));
    if (first.empty()) {
        return HYPERVISOR_NONE;
    }
    const size_t nextColon = rest.find(':', colon + 1);
    const std::string second =
        trimmed(rest.substr(colon + 1, nextColon == std::string::npos ? std::string::npos : nextColon - colon - 1));
    // Xen is decided by the key alone, whatever follows it; the other two keys also need a VMware
    // value.
    if (first == "Xen" || first == "Xen version") {
        return HYPERVISOR_XEN;
    }
    if (first == "Hypervisor detected") {
        return second == "VMware" ? HYPERVISOR_VMWARE : HYPERVISOR_NONE;
    }
    if (first == "DMI") {
        return startsWith(second, "VMware") || startsWith(second, "VMWare") ? HYPERVISOR_VMWARE : HYPERVISOR_NONE;
    }
    return HYPERVISOR_NONE;
}

int32_t VirtualizationDetectorCommon::detectCloud() {
    // Only x86 hosts that are not Solaris are checked; on any other host no environment is read
    // and no probe starts.
    if (getArchitectureKind() != ARCHITECTURE_KIND_X86 || getOsKind() == OS_KIND_SOLARIS) {
        return CLOUD_NONE;
    }
    // The role name is kept even when no instance id is set, but only the instance id makes the
    // cloud Azure.
    const char* roleName = std::getenv("BX_AZURE_ROLENAME");
    if (roleName != nullptr) {
        azureRoleName_.reset(new String(roleName));
    }
    const char* instanceId = std::getenv("BX_AZURE_INSTANCEID");
    if (instanceId != nullptr) {
        azureInstanceId_.reset(new String(instanceId));
        // Azure skips the EC2 probe entirely.
        return CLOUD_AZURE;
    }
    if (probeThread_ != nullptr) {
        // One probe per detector.
        return ec2_.getResult() ? CLOUD_EC2 : CLOUD_NONE;
    }
    // AprThread::create may throw; that is logged and the cloud stays undetected.
    try {
        probeThread_ = AprThread::create(&ec2_, nullptr, nullptr);
    } catch (const std::exception& e) {
        if (log_ != nullptr) {
            log_->log(Log::WARNING, "Cloud detection: cannot start the probe thread: %s", e.what());
        }
        return CLOUD_NONE;
    }
    // Waits at most probeWait; a probe still running then counts as no cloud for now, and its
    // thread is kept for sendPendingCloudEvent.
    ec2_.waitDone(settings_.probe.probeWait);
    return ec2_.getResult() ? CLOUD_EC2 : CLOUD_NONE;
}

void VirtualizationDetectorCommon::sendPendingCloudEvent(CloudEventSink* sink) {
    // Nothing happens while there is no probe thread or the probe still runs, so repeated calls
    // send at most one event per probe.
    if (probeThread_ == nullptr || !ec2_.isDone()) {
        return;
    }
    sendCloudEvent(sink);
    // The probe has ended, so deleting its thread does not wait on it; clearing the pointer stops
    // a second call from sending again.
    delete probeThread_;
    probeThread_ = nullptr;
}

void VirtualizationDetectorCommon::sendCloudEvent(CloudEventSink* sink) {
    if (sink == nullptr) {
        return;
    }
    // The event carries the name of the kind stored by detect, with its byte length and the ASCII
    // character set.
    const char* name = getCloudTypeName();
    sink->addCloudDetected(name, static_cast<int32_t>(std::strlen(name)), CHARACTER_SET_ASCII);
}

}  // namespace util
