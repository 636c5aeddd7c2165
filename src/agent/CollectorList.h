#ifndef BX_AGENT_COLLECTORLIST_H
#define BX_AGENT_COLLECTORLIST_H

#include <cstddef>
#include <cstdint>

#include "agent/EndPoint.h"
#include "util/ArrayList.h"
#include "util/String.h"

namespace util {
class Log;
}

namespace agent {

// The collectors an agent may talk to: groups of end points, tried group by group and within
// a group one after the other, the position of the one in use, and the peer-list file that
// keeps the groups a collector handed out across restarts. The last group always holds the
// configured collector alone; it is never written to the file.
//
// One thread fills and turns the list; it takes no lock.
class CollectorList {
public:
    typedef util::ArrayList<EndPoint> CollectorGroup;
    typedef util::ArrayList<CollectorGroup> CollectorGroups;

    // The port of an end point that names none.
    static constexpr int64_t DEFAULT_PORT = 9998;

    CollectorList(util::Log* log, const EndPoint& configured);

    // Host and port split at the last ":"; a missing or invalid port gives fallbackPort. A
    // bracketed IPv6 address without a port keeps its colons.
    static bool isBracketedHost(const util::String& text);
    static EndPoint parseHostPort(const util::String& text, int64_t fallbackPort);
    // Appends the "host:port|host:port" end points of one peer-list line; answers the group's size.
    static size_t parseEndPoints(const util::String& text, CollectorGroup& group);
    // Appends one group per usable line of the file; raises what reading the file raises.
    static void loadServers(const util::String& file, CollectorGroups& groups);
    static util::String formatGroup(const CollectorGroup& group);

    // Reads the peer-list file (when one is named) ahead of the configured collector, which
    // becomes the last group, and makes the first end point current. explicitFile: the file
    // was named by the user, so a failure to read it is worth a warning.
    void load(bool explicitFile, bool dumpAfter);
    // Replaces the groups (the configured collector's stays last), writes them to the file and
    // starts again at the first group.
    void store(const CollectorGroups& groups, bool makeFirstCurrent, bool dumpAfter);
    const EndPoint& nextCollectorGroup();
    const EndPoint& nextCollector(bool moveToNextGroup);
    size_t getCollectorCount() const;
    void dump() const;

    const EndPoint& getCurrentCollector() const { return currentCollector_; }
    void setCurrentCollector(const EndPoint& collector) { currentCollector_ = collector; }
    const CollectorGroups& getCollectorGroups() const { return collectorGroups_; }
    uint64_t getCurrentGroupIndex() const { return currentGroupIndex_; }
    uint64_t getGroupPosition() const { return groupPosition_; }
    const util::String& getListFile() const { return listFile_; }
    void setListFile(const util::String& file) { listFile_ = file; }

    // The fields options and ini directives write into.
    EndPoint* currentCollectorField() { return &currentCollector_; }
    util::String* listFileField() { return &listFile_; }

private:
    util::Log* log_;
    EndPoint currentCollector_;
    CollectorGroups collectorGroups_;
    uint64_t currentGroupIndex_;
    uint64_t groupPosition_;
    util::String listFile_;
};

}  // namespace agent

#endif
