#ifndef BX_STANDINS_COLLECTOR_LOADERSCRIPT_H
#define BX_STANDINS_COLLECTOR_LOADERSCRIPT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Reply.h"
#include "Wire.h"

namespace collector {

// Every value the collector sends in a loader's negotiation, and how it answers a download.
//
// The conversation (after the first int32 32): the loader's version; the collector's version;
// the character-set name; the collector's CCSID; agent name, host name, process id; from
// 7.1.0.1378 the property count and pairs; the handshake reply. Then the platform bytes and the
// add-info; the request reply; from 7.0.0.2167 the wish for the newer agent (and, when true,
// the endpoint URLs); from 7.0.0.2217 the loader's reachability bool and the final decision;
// the agent version; from 7.0.0.2167 the file name; the hash blob; then the loader's answer,
// 200 or 210, and for 210 the binary.
struct LoaderScript {
    enum class Hash { Right, None, Short, Wrong };
    enum class Download { Send, BadParity, ZeroLength, Huge, Close, Stall };

    std::array<int32_t, 4> collectorVersion{{7, 2, 0, 0}};
    uint16_t ccsid = 1209;
    Reply handshake;  // 200
    Reply request;    // 200
    bool wantNewer = false;
    std::vector<std::string> endpointUrls;
    // The count sent before the URLs; below -1000 means the number of URLs.
    int32_t endpointCount = -100000;
    bool finalNewer = false;
    std::array<int32_t, 4> agentVersion{{7, 2, 0, 1697}};
    std::string fileName;
    Hash hash = Hash::Right;
    std::string binary = "agent binary";
    Download download = Download::Send;
    int downloadDelayMs = 0;
};

// True when version a.b.c.d is at least the given one.
bool versionAtLeast(const std::array<int32_t, 4>& version, int32_t major, int32_t minor, int32_t revision,
                    int32_t build);
// The MD5 of the bytes (16 bytes).
std::string md5(const std::string& bytes);

}  // namespace collector

#endif
