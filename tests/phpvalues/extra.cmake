# ---- agent code that reads engine values, over the engine stand-in ----
# One build without thread safety (5.3) and one with it (5.6): the values are built by the
# stand-in engine of the same variant, the agent's sources compiled against its declarations.
set(BX_PHPVALUES_VARIANTS 53 56_ts)
set(BX_PHPVALUES_SOURCES
  ${PROJECT_SOURCE_DIR}/src/technology/php/ArgumentWrapper.cpp
  ${PROJECT_SOURCE_DIR}/src/technology/php/PhpHelper.cpp)
foreach(variant IN LISTS BX_PHPVALUES_VARIANTS)
  add_executable(phpvalues_tests${variant} ${CMAKE_CURRENT_LIST_DIR}/ArgumentCaptureTest.cpp ${BX_PHPVALUES_SOURCES})
  target_link_libraries(phpvalues_tests${variant} PRIVATE bxphp5host${variant} bxtestsupport bxphpcommon bxcore
                        GTest::gtest bx_warnings)
  target_compile_options(phpvalues_tests${variant} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  gtest_discover_tests(phpvalues_tests${variant} TEST_PREFIX "phpvalues.${variant}." DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120)
endforeach()
