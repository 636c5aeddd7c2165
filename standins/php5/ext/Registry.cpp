#include "Registry.h"

namespace php5 {
namespace ext {

zend_module_entry *posixModule();

std::vector<zend_module_entry *> simulatedModules() {
  return {
      // One entry per simulated extension.
      posixModule(),
  };
}

}  // namespace ext
}  // namespace php5
