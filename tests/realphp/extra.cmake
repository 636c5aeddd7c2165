# ---- the release builds in real PHP 5 engines ----
# A host loads a release build: the sanitized builds of this tree load only into a sanitized
# process. A sanitized build makes the release builds beside it (the deliverable load block);
# a plain build tests its own. The engines are found at run time (BX_PHP5_DIR, by default the
# folder beside the checkout); without them every case reports itself skipped.
if(TARGET bxmasteragent)
  if(BX_SANITIZE)
    set(BX_REALPHP_AGENT_DIR ${CMAKE_BINARY_DIR}/release-deliverables/src/technology/php)
  else()
    set(BX_REALPHP_AGENT_DIR $<TARGET_FILE_DIR:libbxphpagent56>)
  endif()
  get_filename_component(BX_DEFAULT_PHP5_DIR ${PROJECT_SOURCE_DIR}/../shared/php5/bin ABSOLUTE)
  add_executable(realphp_tests ${CMAKE_CURRENT_LIST_DIR}/RealPhpEngineTest.cpp)
  target_link_libraries(realphp_tests PRIVATE bxtestsupport bxmasteragent GTest::gtest bx_warnings)
  target_compile_options(realphp_tests PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  # The same request in the engine stand-in: its hosts with this build's own agent builds.
  target_compile_definitions(realphp_tests PRIVATE BX_RELEASE_AGENT_DIR="${BX_REALPHP_AGENT_DIR}"
                             BX_DEFAULT_PHP5_DIR="${BX_DEFAULT_PHP5_DIR}"
                             BX_TEST_AGENT_DIR="$<TARGET_FILE_DIR:libbxphpagent56>"
                             BX_STANDIN_HOST_DIR="$<TARGET_FILE_DIR:bx_php5host56>")
  if(BX_SANITIZE)
    add_dependencies(realphp_tests bx_release_deliverables)
  endif()
  foreach(api IN LISTS BX_PHP_API_LEVELS)
    add_dependencies(realphp_tests libbxphpagent${api} libbxphpagent${api}_ts bx_php5host${api} bx_php5host${api}_ts)
  endforeach()
  gtest_discover_tests(realphp_tests TEST_PREFIX "realphp." DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300
                       LABELS realphp_tests)
endif()
