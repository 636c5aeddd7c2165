// Line-based scenario files for the host's command-line runner:
//   ini NAME VALUE | sapi NAME | load PATH | start | opcache on|off
//   file NAME / function NAME / eval CODE   followed by indented statements:
//       call NAME [ARG...]   (ARG: an integer or a "quoted text"; NAME may be Class::method)
//       try NAME [ARG...]    (a call whose exceptions are caught)
//       include|include_once|require|require_once|eval TARGET
//       exit
//   broken NAME MESSAGE  (compiling the file NAME fails with a parse error)
//   request METHOD URI [SCRIPT] | header NAME VALUE | server NAME VALUE | memory BYTES | run
#pragma once

#include <iosfwd>
#include <string>

namespace php5 {
namespace host {

// Runs the scenario, printing each request's result to out; returns a process exit code.
int runScenarioFile(std::istream &in, std::ostream &out);

}  // namespace host
}  // namespace php5
