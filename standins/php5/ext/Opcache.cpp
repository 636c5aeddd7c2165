// The shared opcode cache and the encoded-file loader, as far as the agent sees them: their php.ini
// switches "opcache.enable" and "zend_loader.enable" (both off by default). With the cache on,
// a file compiled once is served to later requests without compiling (the compile hooks are not
// called) as a copy of the cached op array: the same opcodes, the reserved slots cleared. A file
// invalidated (Engine::invalidateCachedFile) is compiled anew at its next use.
#include "Compiler.h"
#include "Registry.h"

namespace php5 {
namespace ext {

namespace {

zend_ini_entry entry(const char *name, zend_uint nameLength) {
  zend_ini_entry e{};
  e.modifiable = ZEND_INI_SYSTEM;
  e.name = const_cast<char *>(name);
  e.name_length = nameLength;
  e.value = const_cast<char *>("0");
  e.value_length = 1;
  return e;
}

const zend_ini_entry g_ini[] = {
    entry("opcache.enable", sizeof("opcache.enable")),
    entry("zend_loader.enable", sizeof("zend_loader.enable")),
    zend_ini_entry{},
};

}  // namespace

// At engine start-up, before any module: the switches come from php.ini.
void opcacheStartup(TSRMLS_D) {
  zend_register_ini_entries(g_ini, 0 TSRMLS_CC);
  engine::Compiler::setCache(zend_ini_long(const_cast<char *>("opcache.enable"), sizeof("opcache.enable"), 0) != 0);
}

}  // namespace ext
}  // namespace php5
