#ifndef BX_UTIL_COMMANDLINEMASK_H
#define BX_UTIL_COMMANDLINEMASK_H

#include "util/String.h"

namespace util {

// The text that stands for a masked value.
extern const char* const MASKED_VALUE;

// A command line fit for a log: the value of every argument whose name holds password,
// passwd, secret, token, credential or key (in any letter case) is replaced by MASKED_VALUE.
// An argument "name=value" ("--password=x", "-Dapp.secret=x", "API_TOKEN=x") keeps its name;
// an option without "=" ("--password x") masks the argument after it unless that is an option
// itself. Arguments are separated by blanks; the blanks are kept as they are.
//
// Command lines that the agent reports keep their values; only what is logged is masked.
String maskCommandLine(const String& commandLine);

// Whether an argument name holds one of the words above.
bool isSecretArgumentName(const char* name, int length);

}  // namespace util

#endif
