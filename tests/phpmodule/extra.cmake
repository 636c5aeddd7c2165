# ---- the PHP module in the engine stand-in ----
# Full suites for one build without thread safety (5.3, the zend_execute door) and one with it
# (5.6, the zend_execute_ex door), each over a test build of the module that takes the test's
# own sub-agent core; a smoke scenario loads every deliverable in its own host.
set(BX_PHPMODULE_FULL_VARIANTS 53 56_ts)
foreach(variant IN LISTS BX_PHPMODULE_FULL_VARIANTS)
  string(REGEX MATCH "^[0-9]+" api ${variant})
  if(variant MATCHES "_ts$")
    set(other_api 55_ts)
    set(other_ts ${api})
  else()
    set(other_api 54)
    set(other_ts ${api}_ts)
  endif()
  add_library(bxphpmoduletest${variant} MODULE ${CMAKE_CURRENT_LIST_DIR}/TestSeam.cpp)
  target_link_libraries(bxphpmoduletest${variant} PRIVATE bxphpagentobj${variant} bx_warnings)
  set_target_properties(bxphpmoduletest${variant} PROPERTIES PREFIX "")

  add_executable(phpmodule_tests${variant} ${CMAKE_CURRENT_LIST_DIR}/PhpModuleTest.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/FakeSubAgentCore.cpp ${CMAKE_CURRENT_LIST_DIR}/RequestTraceTest.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/AutosensorRequestTest.cpp)
  target_link_libraries(phpmodule_tests${variant} PRIVATE bxphp5host${variant} bxtestsupport bxphpcommon bxcore
                        bxmasteragent GTest::gtest GTest::gmock bx_warnings)
  target_compile_options(phpmodule_tests${variant} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  target_compile_definitions(phpmodule_tests${variant} PRIVATE
    BX_MODULE="$<TARGET_FILE:bxphpmoduletest${variant}>"
    BX_AGENT="$<TARGET_FILE:libbxphpagent${variant}>"
    BX_OTHER_API="$<TARGET_FILE:libbxphpagent${other_api}>"
    BX_OTHER_TS="$<TARGET_FILE:libbxphpagent${other_ts}>")
  add_dependencies(phpmodule_tests${variant} bxphpmoduletest${variant} libbxphpagent${variant}
                   libbxphpagent${other_api} libbxphpagent${other_ts})
  gtest_discover_tests(phpmodule_tests${variant} TEST_PREFIX "phpmodule.${variant}." DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120)
endforeach()

set(BX_PHPMODULE_VARIANTS)
foreach(api IN LISTS BX_PHP_API_LEVELS)
  list(APPEND BX_PHPMODULE_VARIANTS ${api} ${api}_ts)
endforeach()
foreach(variant IN LISTS BX_PHPMODULE_VARIANTS)
  set(smoke ${CMAKE_CURRENT_BINARY_DIR}/phpmodule-smoke-${variant}.scenario)
  file(GENERATE OUTPUT ${smoke} CONTENT "sapi apache2handler
load $<TARGET_FILE:libbxphpagent${variant}>
start
file /index.php
  call bxphpagent_entered \"smoke\"
  call helper
function helper
  call bxphpagent_left
request GET /index.php?a=1
run
")
  add_test(NAME phpmodule.smoke.${variant} COMMAND bx_php5host${variant} ${smoke})
  set_tests_properties(phpmodule.smoke.${variant} PROPERTIES
    PASS_REGULAR_EXPRESSION "load [^\n]*: ok\nstart: ok\nbxphpagent_entered usage:[0-9]+/[0-9]+\nbxphpagent_left\nrequest GET /index.php\\?a=1: completed, exit status 0, leaked blocks 0\npassed string: smoke"
    FAIL_REGULAR_EXPRESSION "ERROR: AddressSanitizer|runtime error")
  # What the foundation library keeps for the whole process (the registry of logs that a fork
  # renews) becomes unreachable when the engine unloads the module at shutdown: 5.4 and later
  # keep modules mapped when asked to, 5.3 always unloads, so its leak check is left to the
  # full suite, which keeps the module mapped.
  if(variant MATCHES "^53")
    set_tests_properties(phpmodule.smoke.${variant} PROPERTIES
      ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0")
  else()
    set_tests_properties(phpmodule.smoke.${variant} PROPERTIES ENVIRONMENT "ZEND_DONT_UNLOAD_MODULES=1")
  endif()
endforeach()
