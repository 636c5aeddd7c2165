// Builds op arrays from the scenario model, in each API level's opcode layout, and owns them:
// per request, or across requests in opcode-cache mode.
#pragma once

#include "Engine.h"

namespace php5 {
namespace engine {

class Compiler {
 public:
  static void setScenario(const Scenario &scenario);
  static void setCache(bool on);
  // With the cache on: a copy of the file's cached op array for this request, which then runs
  // without being compiled; null when the file is not cached (or the cache is off).
  static zend_op_array *cachedFile(const char *name);
  // The file is compiled anew at its next use.
  static void invalidate(const char *name);
  // NULL when the scenario has no such file / eval code.
  static zend_op_array *compileFile(const char *name);
  static zend_op_array *compileEval(const char *code, const char *filename);
  // Declares the scenario's user functions in the function table for one request.
  static void declareFunctions(HashTable *functionTable);
  static void requestEnd(HashTable *functionTable);
  static void shutdown();
};

// Slot helpers shared with the executor.
temp_variable *resultSlot(zend_execute_data *ex, const zend_op *op);
const zval *op1Constant(const zend_op *op);
long includeKind(const zend_op *op);
bool resultUsed(const zend_op *op);

}  // namespace engine
}  // namespace php5
