#ifndef BX_METRICS_VIRTUALIZATIONDETECTORCOMMON_H
#define BX_METRICS_VIRTUALIZATIONDETECTORCOMMON_H

#include <cstdint>
#include <memory>

#include "metrics/CloudEventSink.h"
#include "metrics/EC2Detector.h"
#include "util/String.h"
#include "util/SystemCalls.h"
#include "util/SystemPaths.h"

namespace util {

class AprThread;
class Log;

// What the detection reads: processor identification and the kernel log through the system
// calls, the DMI and hypervisor files below the system root, and the cloud probe's endpoint
// and waits.
struct VirtualizationSettings {
    VirtualizationSettings() : systemCalls(SystemCalls::defaults()) {}

    SystemCalls systemCalls;
    SystemPaths systemPaths;
    CloudProbeSettings probe;
};

// Whether the host runs under a hypervisor and on which cloud, detected once by detect.
// The cloud probe runs on a thread of its own; its cloud-detected event goes out once, after
// the probe has ended, through sendPendingCloudEvent.
//
// detect, sendPendingCloudEvent and the destructor run on one thread (the controller's).
class VirtualizationDetectorCommon {
public:
    static constexpr int32_t HYPERVISOR_NONE = 0;
    static constexpr int32_t HYPERVISOR_VMWARE = 1;
    static constexpr int32_t HYPERVISOR_XEN = 2;
    static constexpr int32_t HYPERVISOR_HYPERV = 3;
    static constexpr int32_t HYPERVISOR_VIRTUALBOX = 4;
    static constexpr int32_t CLOUD_NONE = 0;
    static constexpr int32_t CLOUD_EC2 = 1;
    static constexpr int32_t CLOUD_AZURE = 2;
    static constexpr uint16_t CHARACTER_SET_ASCII = 367;

    explicit VirtualizationDetectorCommon(Log* log, const VirtualizationSettings& settings = VirtualizationSettings());
    // Deletes an ended probe's thread without an event, then joins a probe that still runs
    // (bounded by the probe's time-outs).
    virtual ~VirtualizationDetectorCommon();

    VirtualizationDetectorCommon(const VirtualizationDetectorCommon&) = delete;
    VirtualizationDetectorCommon& operator=(const VirtualizationDetectorCommon&) = delete;

    // Hypervisor detection, then cloud detection; both kinds stored and logged.
    void detect();

    int32_t getCloudType() const { return cloudType_; }
    int32_t getHypervisorType() const { return hypervisorType_; }
    const char* getCloudTypeName() const { return cloudName(cloudType_); }
    const char* getHypervisorName() const { return hypervisorName(hypervisorType_); }
    // The probe has ended, whatever its outcome.
    bool isEc2Detected() const { return ec2_.isDone(); }
    // When a probe has ended: its event (through sendCloudEvent) once, and its thread deleted.
    void sendPendingCloudEvent(CloudEventSink* sink);
    // The cloud name of the stored kind as an ASCII text; nothing for a null sink.
    void sendCloudEvent(CloudEventSink* sink);

    // The Azure texts of the environment, null when not set.
    const String* getAzureInstanceId() const { return azureInstanceId_.get(); }
    const String* getAzureRoleName() const { return azureRoleName_.get(); }
    const EC2Detector& getEc2Detector() const { return ec2_; }

    static const char* hypervisorName(int32_t kind);
    static const char* cloudName(int32_t kind);

    // The rules, one by one.
    int32_t detectHypervisor();
    int32_t detectCloud();
    int32_t detectFromCpuid();
    int32_t detectFromFiles();
    int32_t scanKernelLog();
    // One line of the kernel log (without its line feed); 0 when it says nothing.
    static int32_t testKernelLogLine(const char* line, size_t length);

private:
    Log* log_;
    VirtualizationSettings settings_;
    int32_t cloudType_;
    int32_t hypervisorType_;
    std::unique_ptr<String> azureInstanceId_;
    std::unique_ptr<String> azureRoleName_;
    EC2Detector ec2_;
    AprThread* probeThread_;
};

}  // namespace util

#endif
