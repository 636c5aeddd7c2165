#ifndef BX_TECHNOLOGY_WS_CONFIG_WSSENSORCONFIG_H
#define BX_TECHNOLOGY_WS_CONFIG_WSSENSORCONFIG_H

#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/HeaderListAttribute.h"
#include "technology/ws/config/ScalarAttributes.h"
#include "technology/ws/config/UrlPatternListAttribute.h"

namespace technology {
namespace ws {
namespace config {

// The web-server sensor settings: which requests are captured, which headers, the URL pattern
// rules and path sampling. Wire form: the collection encoding with 16 children in member order.
class WSSensorConfig : public AttributeCollection {
public:
    static constexpr int CHILD_COUNT = 16;

    WSSensorConfig();
    WSSensorConfig(const WSSensorConfig&) = delete;
    WSSensorConfig& operator=(const WSSensorConfig&) = delete;
    ~WSSensorConfig() override;

    // Derives the three "all headers" switches from "*" entries of headers (kind 0 request,
    // 1 response, 2 the second response kind), then makes sure "Location" is captured.
    void updateHeaderFlags();
    // Appends the response header "Location" unless all response headers or that header are
    // already captured.
    void ensureLocationHeader();

    // Path sampling from a share in thousandths of a percent (see reduceSamplingPercentage).
    void setPathPercentage(int percentage);
    // Whether the caller's running counter falls into the blocked part of the cycle.
    bool isPathBlocked(unsigned int counter) const;

    BoolAttribute captureRequests;            // 1
    BoolAttribute startPaths;                 // 2
    BoolAttribute captureBytes;               // 3
    BoolAttribute allRequestHeaders;          // 4
    BoolAttribute allResponseHeaders;         // 5
    BoolAttribute allKind2Headers;            // 6
    HeaderListAttribute headers;              // 7
    BoolAttribute excludeListedPatterns;      // 8
    UrlPatternListAttribute urlPatterns;      // 9
    BoolAttribute alwaysSendResponseHeader;   // 10
    StringAttribute responseText1;            // 11
    StringAttribute responseText2;            // 12
    BoolAttribute reserved13;                 // 13
    BoolAttribute reserved14;                 // 14
    IntAttribute passingPaths;                // 15
    IntAttribute blockingPaths;               // 16
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
