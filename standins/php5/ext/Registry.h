// Simulated extensions (PDO, SOAP, session, database clients, ...) register here: each lives in
// one file of this folder, defines its module entry and adds a line to Registry.cpp. The engine
// registers and starts them with the loaded extensions, before any request.
#pragma once

#include <vector>

#include "php5/Api.h"

namespace php5 {
namespace ext {

std::vector<zend_module_entry *> simulatedModules();

// The opcode cache's and the encoded-file loader's php.ini switches, registered by the engine
// itself at start-up (Opcache.cpp).
void opcacheStartup(TSRMLS_D);

}  // namespace ext
}  // namespace php5
