/*
 * Serves the JVM agent entry points Agent_OnLoad, Agent_OnAttach and JVM_OnLoad. Each loads the
 * agent core library and passes the call on to the function of the same name in it. load does the
 * shared work: it parses the Java configuration from the option string, runs environment detection
 * to pick an agent name, loads the library and calls its entry. The slots javaBootstrap and
 * profilingBootstrap each allow one load. agentOnUnload calls the library's Agent_OnUnload and
 * drops the Java slot only. Option texts are kept for the life of the process.
 */
#include "technology/java/JavaAgentBootstrap.h"

#include <deque>
#include <memory>

#include "bootstrap/Bootstrap.h"
#include "bootstrap/EntryDebug.h"
#include "bootstrap/UnisentryOptions.h"
#include "technology/java/JavaConfiguration.h"
#include "technology/java/JavaEnvironment.h"
#include "util/Log.h"
#include "util/Properties.h"

namespace technology {
namespace java {

namespace {

const int TECHNOLOGY_JAVA = 1;

// The first call of an entry fills its slot; JVM_OnLoad has a slot of its own, so it does not
// block the other two.
Bootstrap* javaBootstrap = nullptr;
Bootstrap* profilingBootstrap = nullptr;

// The option texts handed to the loaded agent: it may keep the pointer for as long as the JVM
// runs, so every text forwarded stays for the life of the process.
std::deque<std::unique_ptr<JavaOptionHolder>>& forwardedHolders() {
    // The deque is allocated once and never deleted, so it is not destroyed at exit while the
    // loaded agent may still read a text.
    static std::deque<std::unique_ptr<JavaOptionHolder>>* holders = new std::deque<std::unique_ptr<JavaOptionHolder>>;
    return *holders;
}

// The entry selects the slot, the name used for logs and symbol lookup, and which steps load runs.
enum class Entry { LOAD, ATTACH, PROFILING };

const char* nameOf(Entry entry) {
    switch (entry) {
        case Entry::LOAD:
            return "Agent_OnLoad";
        case Entry::ATTACH:
            return "Agent_OnAttach";
        default:
            return "JVM_OnLoad";
    }
}

// The steps every loading entry shares; the loaded entry's result, or 0.
int load(Entry entry, void* vm, char* options, void* reserved) {
    // A reference to the global, so assigning slot fills the bootstrap for this entry.
    Bootstrap*& slot = entry == Entry::PROFILING ? profilingBootstrap : javaBootstrap;
    const char* name = nameOf(entry);
    // A second call of the same entry only logs and returns 0; the first load, even a failed one,
    // stays in place.
    if (slot != nullptr) {
        entryDebug(slot->getLog(), slot->isVerbose(), name);
        return 0;
    }
    // The slot is filled before any check, so a load that fails below still blocks every later
    // call of this entry.
    slot = new Bootstrap;
    Bootstrap& bootstrap = *slot;
    util::Log* log = bootstrap.getLog();
    JavaConfiguration configuration(log, "bxagent");
    JavaEnvironment environment(log);

    // Attach calls get no warning for null or empty options; the other entries warn but go on.
    if (entry != Entry::ATTACH) {
        if (options == nullptr) {
            util::Log::logTo(log, util::Log::WARNING, "%s: got NULL agent options", name);
        } else if (*options == '\0') {
            util::Log::logTo(log, util::Log::WARNING, "%s: got empty agent options", name);
        }
    }
    // An option string that fails to parse ends the entry with 0 and nothing loaded.
    if (!configuration.parseOptionString(options)) {
        return 0;
    }
    if (entry == Entry::PROFILING) {
        // The profiling entry goes on only when JVMPI is enabled in the options, and then with a
        // warning; otherwise the message is SEVERE and the entry stops.
        util::Log::logTo(log, configuration.isEnableJvmpi() ? util::Log::WARNING : util::Log::SEVERE,
                         "The Java Profiling Interface is not supported anymore.");
        if (!configuration.isEnableJvmpi()) {
            return 0;
        }
    }
    if (entry != Entry::ATTACH) {
        // On attach no environment detection runs, and the configured default name stays.
        if (configuration.isEnvironmentDetection()) {
            const util::Properties* properties = environment.getProperties();
            const util::String detected =
                environment.getDetectedAgentName(configuration.getConfiguredAgentName().c_str(), properties);
            // The detected name becomes the default agent name after invalid characters are
            // replaced.
            configuration.setDefaultAgentName(JavaAgentBootstrap::cleanAgentName(detected));
        } else {
            util::Log::logTo(log, util::Log::INFO, "Skipping environment detection as requested");
        }
    }
    const bool verbose = configuration.getDebugFlags().debugBootstrapNative;
    entryDebug(log, verbose, name);

    // The holder is stored in forwardedHolders before loading and stays there even if loading
    // fails; null options become an empty text.
    forwardedHolders().emplace_back(new JavaOptionHolder(util::String(options != nullptr ? options : "")));
    JavaOptionHolder& holder = *forwardedHolders().back();
    bootstrap.setPreallocateHeap(configuration.isPreallocateHeap());
    int status = bootstrap.loadAgent(TECHNOLOGY_JAVA, configuration, "bxagentcore", "", &prepareUnisentryOptionString,
                                     &holder);
    // The log is fetched again, so messages after loading go to the log the bootstrap holds now.
    log = bootstrap.getLog();
    if (status != 0) {
        // Agent_OnLoad errors name the failed step and carry the status number; the other entries
        // log only the description.
        if (entry == Entry::LOAD) {
            util::Log::logTo(log, util::Log::SEVERE, "Agent_OnLoad(loadAgent): Error %d - %s", status,
                             bootstrap.describeLoadError(status).c_str());
        } else {
            util::Log::logTo(log, util::Log::SEVERE, "%s: %s", name, bootstrap.describeLoadError(status).c_str());
        }
        return 0;
    }
    JavaAgentBootstrap::OnLoad* loaded = nullptr;
    // The entry's own name is looked up in the loaded library.
    status = bootstrap.getSymbol(&loaded, name);
    if (status != 0 || loaded == nullptr) {
        if (entry == Entry::LOAD) {
            util::Log::logTo(log, util::Log::SEVERE, "Agent_OnLoad(getSymbol): Error %d - %s", status,
                             bootstrap.describeLoadError(status).c_str());
        } else {
            util::Log::logTo(log, util::Log::SEVERE, "%s: %s", name, bootstrap.describeLoadError(status).c_str());
        }
        return 0;
    }
    // The loaded entry gets the holder's forward buffer, not the JVM's options; the holder went to
    // loadAgent together with prepareUnisentryOptionString.
    return loaded(vm, holder.forward.getBuffer(), reserved);
}

}  // namespace

// Returns the name after replaceInvalidCharacters has run over it with "_-.[]"; load uses the
// result as the default agent name.
util::String JavaAgentBootstrap::cleanAgentName(const util::String& name) {
    util::String cleaned = util::String::copyOf(name);
    agent::replaceInvalidCharacters(cleaned, "_-.[]");
    return cleaned;
}

Bootstrap* JavaAgentBootstrap::getBootstrap() { return javaBootstrap; }

Bootstrap* JavaAgentBootstrap::getProfilingBootstrap() { return profilingBootstrap; }

int JavaAgentBootstrap::agentOnLoad(void* vm, char* options, void* reserved) {
    return load(Entry::LOAD, vm, options, reserved);
}

int JavaAgentBootstrap::agentOnAttach(void* vm, char* options, void* reserved) {
    return load(Entry::ATTACH, vm, options, reserved);
}

int JavaAgentBootstrap::jvmOnLoad(void* vm, char* options, void* reserved) {
    return load(Entry::PROFILING, vm, options, reserved);
}

void JavaAgentBootstrap::agentOnUnload(void* vm) {
    // Only the Java slot is unloaded; a profiling bootstrap is left alone.
    if (javaBootstrap == nullptr) {
        return;
    }
    Bootstrap& bootstrap = *javaBootstrap;
    entryDebug(bootstrap.getLog(), bootstrap.isVerbose(), "Agent_OnUnload");
    OnUnload* unload = nullptr;
    const int status = bootstrap.getSymbol(&unload, "Agent_OnUnload");
    // A missing Agent_OnUnload is logged, and the library is unloaded anyway.
    if (status != 0 || unload == nullptr) {
        util::Log::logTo(bootstrap.getLog(), util::Log::SEVERE, "Agent_OnUnload: %s",
                         bootstrap.describeLoadError(status).c_str());
    } else {
        unload(vm);
    }
    // The library is unloaded after its unload function ran; the slot is then cleared before the
    // bootstrap is deleted.
    bootstrap.unloadAgent();
    javaBootstrap = nullptr;
    delete &bootstrap;
}

}  // namespace java
}  // namespace technology
