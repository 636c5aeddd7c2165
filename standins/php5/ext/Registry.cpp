#include "Registry.h"

namespace php5 {
namespace ext {

zend_module_entry *posixModule();
zend_module_entry *probeModule();

std::vector<zend_module_entry *> simulatedModules() {
  return {
      // One entry per simulated extension.
      posixModule(),
      probeModule(),
  };
}

}  // namespace ext
}  // namespace php5
