#ifndef BX_TESTS_SUPPORT_APPLICATIONWIRE_H
#define BX_TESTS_SUPPORT_APPLICATIONWIRE_H

#include <string>
#include <vector>

#include "support/WireBytes.h"

namespace bxtest {

// The values of one user-experience application that the tests vary; every other child keeps
// its default. The encoder below writes the 38 children from the format, not from the code.
struct AppFields {
    struct Pattern {
        std::string text;
        int matchType;
        bool ignoreCase;
        bool autoDetected;
    };

    int injectionPass = 1;
    int injectionBlock = 0;
    bool excludeListedIps = true;
    std::string agentUri;
    std::vector<Pattern> patterns;
    bool isDefault = false;
    std::string name;
    int maxCrashes = 5;
    std::string agentKey;
    std::string injectionMode = "auto";
    bool captureUserSide = false;
    int injectionPercentage = 100000;
};

// The application's collection encoding (without the kind the list writes in front of it).
inline Bytes applicationWire(const AppFields& f, int childCount = 38) {
    Wire w;
    w.i32(childCount);
    w.i32(f.injectionPass).i32(f.injectionBlock);        // 1, 2
    w.text("").text("");                                  // 3 agentNameInfix, 4 reserved4
    w.i32(0);                                             // 5 ipRanges
    w.u8(f.excludeListedIps ? 1 : 0).u8(1);               // 6, 7 reserved7 true
    w.i32(0);                                             // 8 browserMatchers
    w.text(f.agentUri).text("").text("").text("");        // 9 .. 12
    w.text("");                                           // 13 jsAgentName
    w.i32(static_cast<int64_t>(f.patterns.size()));       // 14 urlPatterns
    for (const AppFields::Pattern& p : f.patterns) {
        w.utf8(p.text).i32(p.matchType).u8(p.ignoreCase ? 1 : 0).u8(p.autoDetected ? 1 : 0);
    }
    w.u8(f.isDefault ? 1 : 0);                            // 15
    w.text(f.name).text("");                              // 16 name, 17 encodedName
    w.u8(0).u8(0);                                        // 18, 19
    w.i32(120).i32(1).i32(1).i32(1);                      // 20 .. 23
    w.i32(f.maxCrashes);                                  // 24
    w.text(f.agentKey).text("").text("").text("");        // 25 .. 28
    w.u8(0);                                              // 29
    w.i32(0);                                             // 30 scriptTagMode
    w.text(f.injectionMode);                              // 31
    w.i32(0);                                             // 32 injectionSettings
    w.u8(1).u8(f.captureUserSide ? 1 : 0);                // 33 captureServerSide, 34
    w.text("").u8(0).u8(0);                               // 35 .. 37
    w.i32(f.injectionPercentage);                         // 38
    return w.bytes();
}

// An application list: count, then kind and application for each.
inline Bytes applicationListWire(const std::vector<std::pair<int, AppFields>>& apps) {
    Wire w;
    w.i32(static_cast<int64_t>(apps.size()));
    for (const auto& app : apps) {
        w.i32(app.first).append(applicationWire(app.second));
    }
    return w.bytes();
}

// The user-experience settings with the given application list and every other child at its
// default.
inline Bytes uemWire(const Bytes& applicationList) {
    Wire w;
    w.i32(8);
    w.u8(0);                  // 1 reserved1
    w.utf8("");               // 2 debuggingState (empty text form)
    w.append(applicationList);  // 3
    w.u8(0);                  // 4 sendAgentCompressed
    w.i32(0);                 // 5 jsAgentFeatures
    w.i32(0);                 // 6 reserved6
    w.text("").text("");      // 7 monitorSignalName, 8 jsAgentName
    return w.bytes();
}

inline AppFields defaultInactiveApplication() {
    AppFields f;
    f.isDefault = true;
    f.name = "Default inactive application";
    return f;
}

}  // namespace bxtest

#endif
