#ifndef BX_TECHNOLOGY_WS_REQUESTVISITOR_H
#define BX_TECHNOLOGY_WS_REQUESTVISITOR_H

#include <cstdint>

#include "util/String.h"

namespace agent {
namespace communication {
class AbstractByteBuffer;
}
}  // namespace agent

namespace util {
class Blob;
}

namespace technology {
namespace ws {

struct SubAgentProperties;

// Report 5: the master agent's own record; this side only carries its fields in order.
struct ReportType5Record {
    int64_t longs1[3] = {0, 0, 0};
    int32_t ints1[3] = {0, 0, 0};
    int64_t longs2[3] = {0, 0, 0};
    int32_t ints2[6] = {0, 0, 0, 0, 0, 0};
};

// Report 9.
struct ReportType9Record {
    int64_t longs[3] = {0, 0, 0};
    int32_t ints[7] = {0, 0, 0, 0, 0, 0, 0};
};

// Report 10, the proxy exit.
struct ProxyExitRecord {
    int64_t longs[3] = {0, 0, 0};
    int32_t ints[3] = {0, 0, 0};
    util::String uri;
    util::String query;
    util::String text;
    int32_t last = 0;
};

// Every operation a report can carry. The report writer implements it by building a datagram;
// the reader of a received datagram calls the same operations, in the same order, on any other
// implementation.
class RequestVisitor {
public:
    virtual void beginReportType0(int64_t value) = 0;
    virtual void endReportType0() = 0;
    virtual void beginReportType1(int64_t value) = 0;
    virtual void endReportType1() = 0;
    virtual void beginReportType2(int64_t value) = 0;
    virtual void endReportType2() = 0;
    virtual void beginReportType3(int64_t value) = 0;
    virtual void endReportType3() = 0;
    virtual void writeReportType9(const ReportType9Record& record) = 0;
    virtual void writeProxyExit(const ProxyExitRecord& record) = 0;
    virtual void writeSubAgentProperties(const SubAgentProperties& properties) = 0;
    virtual void writeReportType5(const ReportType5Record& record) = 0;
    virtual void writeSubAgentState(int64_t slaveAgentId, const int32_t* state) = 0;
    virtual void addStringAttribute(int16_t key, const char* text) = 0;
    virtual void addCheckedStringAttribute(int16_t key, const char* text) = 0;
    virtual void addStringPairAttribute(int16_t key, const char* first, const char* second) = 0;
    virtual void addLongAttribute(int16_t key, int64_t value) = 0;
    virtual void addIntAttribute(int16_t key, int32_t value) = 0;
    virtual void addBlobAttribute(int16_t key, const util::Blob& blob) = 0;
    // Starts a report of raw event bytes; the caller writes them into the buffer returned.
    virtual agent::communication::AbstractByteBuffer* beginLiadk() = 0;
    virtual void flushLiadkIfFull() = 0;
    virtual void endReport() = 0;
    virtual ~RequestVisitor() = default;
};

}  // namespace ws
}  // namespace technology

#endif
