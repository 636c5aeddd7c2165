#ifndef BX_TECHNOLOGY_WEBSERVER_APACHELOADER_H
#define BX_TECHNOLOGY_WEBSERVER_APACHELOADER_H

#include <cstddef>

#include "util/String.h"

class Bootstrap;

namespace util {
class Log;
}

namespace technology {
namespace webserver {

struct WebserverLoaderHooks;

// The Apache road of the bootstrap library. Apache loads the library as a module through its
// record bxagent_module, which the library's static initialiser fills for the running server
// (2.0, 2.2 or 2.4) or leaves all zero. The first registration pass of a process only marks the
// process; a later one (in the same process or a child that inherited the mark) loads the agent
// module that fits the server (bxapacheagent + 20/22/24 + lo/bo, or the newer agent) and lets
// it register its hooks in the library's place, with the record Apache knows.
//
// Everything runs on Apache's start-up thread; global by design, like the other loader classes.
class ApacheLoader {
public:
    // The server's module record on 64-bit Linux (104 bytes), fields in the server's order.
    struct CommandRecord;
    struct ModuleRecord {
        int version;
        int minorVersion;
        int moduleIndex;
        const char* name;
        void* dynamicLoadHandle;
        ModuleRecord* next;
        unsigned long magic;
        void (*rewriteArgs)(void* process);
        void* (*createDirConfig)(void* pool, char* directory);
        void* (*mergeDirConfig)(void* pool, void* base, void* added);
        void* (*createServerConfig)(void* pool, void* server);
        void* (*mergeServerConfig)(void* pool, void* base, void* added);
        const CommandRecord* cmds;
        void (*registerHooks)(void* pool);
    };

    // A directive handler taking one argument (TAKE1): an error text, or null when accepted.
    typedef const char* (*Take1Handler)(void* parameters, void* directiveConfig, const char* value);

    // The server's command record (40 bytes); a table ends with an entry whose name is null.
    struct CommandRecord {
        const char* name;
        Take1Handler handler;
        void* cmdData;
        int reqOverride;
        int argsHow;
        const char* errmsg;
    };

    static constexpr size_t MODULE_RECORD_SIZE = 104;
    static constexpr size_t COMMAND_RECORD_SIZE = 40;
    static constexpr int TAKE1 = 1;
    static constexpr int OR_ALL = 0x1f;
    static const char* const MODULE_NAME;
    static const char* const NODE_NAME_DIRECTIVE;
    static const char* const OPTIONS_DIRECTIVE;
    static const char* const BOOTSTRAPPED_VARIABLE;
    static const char* const NODE_NAME_VARIABLE;

    // The prefilled records of the 2.0, 2.2 and 2.4 module interfaces.
    static constexpr ModuleRecord RECORD_20 = {20020903, 14, -1, "src/technology/webserver/apache/ApacheAgent",
                                               nullptr, nullptr, 0x41503230UL, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr};
    static constexpr ModuleRecord RECORD_22 = {20051115, 23, -1, "src/technology/webserver/apache/ApacheAgent",
                                               nullptr, nullptr, 0x41503232UL, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr};
    static constexpr ModuleRecord RECORD_24 = {20120211, 0, -1, "src/technology/webserver/apache/ApacheAgent",
                                               nullptr, nullptr, 0x41503234UL, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr};

    // The prefilled records for 20, 22 and 24 (null for any other code).
    static const ModuleRecord* prefilledRecord(int versionCode);
    // The library's own directive table ("ApacheNodeName", then the end entry).
    static CommandRecord* ownCommands();

    // What the server told at library load.
    struct ServerInfo {
        bool revisionRead = false;
        int major = 0;
        int minor = 0;
        int patch = 0;
        const char* add = nullptr;
        const char* versionText = nullptr;
    };

    // The version code (20, 22, 24) for a revision and a version text, 0 when none fits: the
    // revision's minor 0, 2 or 4 under major 2 decides first, then the text rules.
    static int chooseVersion(const ServerInfo& info);
    // The version code the text alone chooses; 0 for none.
    static int versionOfText(const char* text);

    // The static initialiser's work: reads the server's revision and version text, and fills
    // record (the exported one) for the chosen version, or leaves it as it is. The choice is
    // remembered for the registration pass.
    static void chooseModule(ModuleRecord* record, void (*passes[3])(void* pool));

    // The registration pass of version code 20, 22 or 24 on Apache's pool. record is the
    // exported record Apache knows, moduleToUse the exported pointer to it.
    static void commonPass(int versionCode, void* pool, ModuleRecord* record, ModuleRecord* const* moduleToUse,
                           const WebserverLoaderHooks& hooks);

    // Hands the newer module its option string through its TAKE1 directive "UnisentryConfig";
    // log may be null (nothing is written then).
    static void handOverOptionString(const ModuleRecord* loaded, const util::String& options, util::Log* log);

    // The "ApacheNodeName" directive.
    static const char* nodeNameHandler(void* parameters, void* directiveConfig, const char* value);

    // The process-exit clean-up: releases the bootstrap, keeping the loaded module mapped.
    static void atExit();

    // ---- state, for the tests and the exit handler ----
    static Bootstrap* getBootstrap();
    static const ModuleRecord* getLoadedRecord();
    static int getLoadedVersionCode();
    static const ServerInfo& getServerInfo();
    static const char* getChosenVersion();
    // Forgets everything (a test's fresh start); the bootstrap is released as at exit.
    static void reset();
};

}  // namespace webserver
}  // namespace technology

#endif
