# ---- util_tests: shared library for the module loader tests (DsoModuleTest.cpp) ----
add_library(bx_test_dso_module MODULE ${CMAKE_CURRENT_LIST_DIR}/dso/TestModule.c)
set_target_properties(bx_test_dso_module PROPERTIES OUTPUT_NAME bxtestmodule)
if(TARGET util_tests)
  add_dependencies(util_tests bx_test_dso_module)
  target_compile_definitions(util_tests PRIVATE
                             BX_TEST_DSO_MODULE="$<TARGET_FILE:bx_test_dso_module>")
endif()
# ---- end of the module loader block ----

# ---- util_tests: shared library with the agent library locator built in (AgentLibraryLocatorTest.cpp) ----
add_library(bx_test_locator_module MODULE ${CMAKE_CURRENT_LIST_DIR}/locator/LocatorModule.cc)
target_link_libraries(bx_test_locator_module PRIVATE bxutil)
set_target_properties(bx_test_locator_module PROPERTIES OUTPUT_NAME bxtestlocator)
if(TARGET util_tests)
  add_dependencies(util_tests bx_test_locator_module)
  target_compile_definitions(util_tests PRIVATE
                             BX_TEST_LOCATOR_MODULE="$<TARGET_FILE:bx_test_locator_module>")
endif()
# ---- end of the locator block ----
