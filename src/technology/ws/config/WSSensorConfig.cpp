/*
 * Builds the web-server sensor settings and keeps the derived header switches consistent with the
 * header list. The constructor registers the 16 children with add, and that order is the wire
 * order. updateHeaderFlags recomputes the three "all headers" switches from "*" entries and then
 * calls ensureLocationHeader, which may append to the same list. Path sampling only hands
 * passingPaths and blockingPaths to the shared sampling helpers.
 */
#include "technology/ws/config/WSSensorConfig.h"

#include "technology/ws/config/SamplingRatio.h"
#include "util/Header.h"

namespace technology {
namespace ws {
namespace config {

namespace {

const int REQUEST_HEADER = 0;
const int RESPONSE_HEADER = 1;
const int KIND2_HEADER = 2;

}  // namespace

// With excludeListedPatterns true, isRequestCaptured captures every request except those an
// enabled pattern matches.
WSSensorConfig::WSSensorConfig()
    : AttributeCollection(),
      captureRequests(false),
      startPaths(false),
      captureBytes(false),
      allRequestHeaders(false),
      allResponseHeaders(false),
      allKind2Headers(false),
      excludeListedPatterns(true),
      alwaysSendResponseHeader(false),
      reserved13(false),
      reserved14(false),
      passingPaths(1),
      blockingPaths(0) {
    // Each add fixes a child's position in the encoding, so this sequence must match the numbered
    // members in the header.
    add(&captureRequests);
    add(&startPaths);
    add(&captureBytes);
    add(&allRequestHeaders);
    add(&allResponseHeaders);
    add(&allKind2Headers);
    add(&headers);
    add(&excludeListedPatterns);
    add(&urlPatterns);
    add(&alwaysSendResponseHeader);
    add(&responseText1);
    add(&responseText2);
    add(&reserved13);
    add(&reserved14);
    add(&passingPaths);
    add(&blockingPaths);
}

WSSensorConfig::~WSSensorConfig() = default;

void WSSensorConfig::updateHeaderFlags() {
    // The switches are reset first, so a "*" entry removed since the last call also clears its
    // switch.
    allRequestHeaders.value = false;
    allResponseHeaders.value = false;
    allKind2Headers.value = false;
    for (const util::Header& header : headers.value) {
        // Only an entry named exactly "*" sets a switch; named headers are skipped here.
        if (!header.getName().equals("*")) {
            continue;
        }
        switch (header.getType()) {
            case REQUEST_HEADER:
                allRequestHeaders.value = true;
                break;
            case RESPONSE_HEADER:
                allResponseHeaders.value = true;
                break;
            case KIND2_HEADER:
                allKind2Headers.value = true;
                break;
            // Any kind other than 0, 1 or 2 sets no switch.
            default:
                break;
        }
    }
    // This must run after the switches are set, because it reads allResponseHeaders.
    ensureLocationHeader();
}

void WSSensorConfig::ensureLocationHeader() {
    if (allResponseHeaders.value) {
        return;
    }
    for (const util::Header& header : headers.value) {
        // The "Location" entry must be a response header (kind 1) to count. For example, headers
        // holding only {"*", 0} give allRequestHeaders true and get {"Location", 1} appended.
        if (header.getName().equals("Location") && header.getType() == RESPONSE_HEADER) {
            return;
        }
    }
    // A repeated call finds this entry and appends nothing more.
    headers.value.add(util::Header("Location", RESPONSE_HEADER));
}

void WSSensorConfig::setPathPercentage(int percentage) {
    reduceSamplingPercentage(percentage, passingPaths.value, blockingPaths.value);
}

bool WSSensorConfig::isPathBlocked(unsigned int counter) const {
    return isSampleBlocked(counter, passingPaths.value, blockingPaths.value);
}

}  // namespace config
}  // namespace ws
}  // namespace technology
