# ---- the PHP 5 engine stand-in ----
# A test extension of our own per variant; full suites for one non-thread-safe (5.3, the old
# frame layout) and one thread-safe variant (5.6, the new one); a smoke scenario for all eight.
set(BX_PHP5_FULL_VARIANTS 53 56_ts)
set(BX_PHP5_VARIANTS)
foreach(api IN LISTS BX_PHP_API_LEVELS)
  list(APPEND BX_PHP5_VARIANTS ${api} ${api}_ts)
endforeach()
foreach(variant IN LISTS BX_PHP5_VARIANTS)
  add_library(bxphp5testext${variant} MODULE ${CMAKE_CURRENT_LIST_DIR}/ext/TestExtension.cpp)
  target_link_libraries(bxphp5testext${variant} PRIVATE bxphp5decl${variant} bx_warnings)
  # Extension entry points keep the engine's fixed signatures, used or not.
  target_compile_options(bxphp5testext${variant} PRIVATE -Wno-unused-parameter)
  set_target_properties(bxphp5testext${variant} PROPERTIES PREFIX "")

  set(smoke ${CMAKE_CURRENT_BINARY_DIR}/php5-smoke-${variant}.scenario)
  file(GENERATE OUTPUT ${smoke} CONTENT "ini bxtest.hook 1
load $<TARGET_FILE:bxphp5testext${variant}>
start
file /index.php
  call helper 7
  include /inc.php
function helper
  call bxtest_count 3 4
file /inc.php
  call trigger_error \"smoke done\" 512
request GET /index.php?a=1
run
")
  add_test(NAME php5.smoke.${variant} COMMAND bx_php5host${variant} ${smoke})
  set_tests_properties(php5.smoke.${variant} PROPERTIES
    PASS_REGULAR_EXPRESSION "load [^\n]*: ok\nstart: ok\nrequest GET /index.php\\?a=1: completed, exit status 0, leaked blocks 0\nPHP Warning:  smoke done in /inc.php on line 2"
    FAIL_REGULAR_EXPRESSION "ERROR: AddressSanitizer|runtime error")
endforeach()

foreach(variant IN LISTS BX_PHP5_FULL_VARIANTS)
  # Another API level's extension of the same thread safety, which this host must refuse.
  if(variant STREQUAL "53")
    set(other 54)
  else()
    set(other 55_ts)
  endif()
  add_executable(php5_standin_tests${variant} ${CMAKE_CURRENT_LIST_DIR}/StandinTest.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/HashTableTest.cpp)
  target_link_libraries(php5_standin_tests${variant} PRIVATE bxphp5host${variant} GTest::gtest GTest::gtest_main
                        bx_warnings)
  target_compile_options(php5_standin_tests${variant} PRIVATE -Wno-unused-parameter)
  target_compile_definitions(php5_standin_tests${variant} PRIVATE
    BX_TEST_EXTENSION="$<TARGET_FILE:bxphp5testext${variant}>"
    BX_OTHER_EXTENSION="$<TARGET_FILE:bxphp5testext${other}>")
  add_dependencies(php5_standin_tests${variant} bxphp5testext${variant} bxphp5testext${other})
  gtest_discover_tests(php5_standin_tests${variant} TEST_PREFIX "php5.${variant}." DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120)
endforeach()
