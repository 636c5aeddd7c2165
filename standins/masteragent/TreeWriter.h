#ifndef BX_STANDINS_MASTERAGENT_TREEWRITER_H
#define BX_STANDINS_MASTERAGENT_TREEWRITER_H

#include <string>

#include "masteragent/ConfigTree.h"
#include "masteragent/WireWriter.h"

namespace masteragent {

// Serialises the master agent's configuration tree the way the master agent puts it behind
// the segment header. Every encoding is this stand-in's own (WireWriter); only the digest key
// of the JavaScript agent features is taken from the agent's process-wide setting, since writer
// and reader of a segment must share it.
class TreeWriter {
public:
    // Children per collection, as the master agent writes them.
    static const int32_t ROOT_CHILDREN = 14;
    static const int32_t DEFAULT_SENSOR_CHILDREN = 1;
    static const int32_t WEB_SERVER_CHILDREN = 16;
    static const int32_t USER_EXPERIENCE_CHILDREN = 8;
    static const int32_t APPLICATION_CHILDREN = 38;
    static const int32_t PHP_CHILDREN = 30;

    // The data area: the host collection's int32 1, then the root.
    static Bytes write(const ConfigTree& tree);
    // The root alone (int32 14 and its children).
    static Bytes writeRoot(const ConfigTree& tree);

    // A tree whose every node in every branch holds a value other than its default.
    static ConfigTree nonDefaultTree();

    // The debugging state's text form ("|clientIpFilter=a,b|isDebugJavaAgent=true").
    static std::string debuggingStateText(const DebuggingState& state);
    // MD5 over K, minified, K, debug, K, gzipped, K with K the agent's current digest key.
    static std::string featureDigest(const Feature& feature);

    static void writeApplication(WireWriter& out, const Application& application);
    static void writeFeature(WireWriter& out, const Feature& feature);
    static void writeWebServer(WireWriter& out, const WebServerSensors& sensors);
    static void writeUserExperience(WireWriter& out, const UserExperience& settings);
    static void writePhp(WireWriter& out, const Php& php);
};

}  // namespace masteragent

#endif
