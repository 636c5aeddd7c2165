# ---- agent code that reads engine values, over the engine stand-in ----
# One build without thread safety (5.3) and one with it (5.6): the values are built by the
# stand-in engine of the same variant, the agent's sources compiled against its declarations.
# The module itself is left out: its globals are the suite's own block (ModuleGlobalsSeam).
set(BX_PHPVALUES_VARIANTS 53 56_ts)
file(GLOB_RECURSE BX_PHPVALUES_SENSOR_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/technology/php/sensors/*.cpp)
set(BX_PHPVALUES_SOURCES
  ${PROJECT_SOURCE_DIR}/src/technology/php/ArgumentWrapper.cpp
  ${PROJECT_SOURCE_DIR}/src/technology/php/PhpHelper.cpp
  ${PROJECT_SOURCE_DIR}/src/technology/php/Sensors.cpp
  ${PROJECT_SOURCE_DIR}/src/technology/php/StackParams.cpp
  ${BX_PHPVALUES_SENSOR_SOURCES})
file(GLOB BX_PHPVALUES_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
foreach(variant IN LISTS BX_PHPVALUES_VARIANTS)
  add_executable(phpvalues_tests${variant} ${BX_PHPVALUES_TESTS} ${BX_PHPVALUES_SOURCES})
  target_include_directories(phpvalues_tests${variant} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(phpvalues_tests${variant} PRIVATE bxphp5host${variant} bxtestsupport bxphpcommon bxcore
                        GTest::gtest bx_warnings)
  # The engine callbacks and seams keep the engine's fixed signatures, used or not.
  target_compile_options(phpvalues_tests${variant} PRIVATE -Wno-unused-parameter
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  gtest_discover_tests(phpvalues_tests${variant} TEST_PREFIX "phpvalues.${variant}." DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120)
endforeach()
