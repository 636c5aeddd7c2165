#ifndef BX_TECHNOLOGY_JAVA_JAVAENVIRONMENT_H
#define BX_TECHNOLOGY_JAVA_JAVAENVIRONMENT_H

#include <apr_errno.h>

#include "technology/shared/Environment.h"

namespace technology {
namespace java {

// The JVM's process: from its command line the start class, start jar, class path and the
// application's own arguments (what follows the start class or jar), and from those the
// application server it runs. The texts live in the environment's pool.
class JavaEnvironment : public technology::shared::Environment {
public:
    explicit JavaEnvironment(util::Log* log);
    ~JavaEnvironment() override;

    // The base keeps the text; then the parameters after the program are scanned: "-cp" and
    // "-classpath" add the next one to the class path, "-jar" names the start jar with the
    // next one, the first other one that is no option (nor the service wrapper's class) is the
    // start class; once either is known, the rest of the line is the application's.
    void setCommandLine(const char* text) override;
    // The base's properties and the start class, start jar, application command line and
    // class path, each with its presence flag.
    std::unique_ptr<util::Properties> createProperties() const override;
    // The server by start class, start jar and command line; first match wins.
    apr_status_t detectApplicationServer() override;
    // The process's command line and environment, then the base's check.
    apr_status_t checkEnvironment() override;

    // The process's own command line (/proc); a warning when it cannot be read.
    virtual void readProcessCommandLine();
    // CLASSPATH, and the WebSphere cell, node and server names when no server is known yet.
    virtual void readEnvironmentVariables();
    // Nothing on this platform.
    virtual apr_status_t detectMore();

    const char* getStartClass() const noexcept { return startClass_; }
    const char* getStartJar() const noexcept { return startJar_; }
    const char* getClassPath() const noexcept { return classPath_; }

private:
    char* copy(const char* text, size_t length);
    void appendClassPath(const char* text);

    char* startClass_;
    char* startJar_;
    char* classPath_;
};

}  // namespace java
}  // namespace technology

#endif
