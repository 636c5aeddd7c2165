#include "Registry.h"

namespace php5 {
namespace ext {

std::vector<zend_module_entry *> simulatedModules() {
  return {
      // One entry per simulated extension.
  };
}

}  // namespace ext
}  // namespace php5
