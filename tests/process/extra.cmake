# ---- util_tests: child program for the process tests (AprProcessTest.cpp) ----
add_executable(bx_test_child_helper ${CMAKE_CURRENT_LIST_DIR}/ChildHelper.c)
if(TARGET util_tests)
  add_dependencies(util_tests bx_test_child_helper)
  target_compile_definitions(util_tests PRIVATE BX_TEST_CHILD_HELPER="$<TARGET_FILE:bx_test_child_helper>")
endif()
# ---- end of the child program block ----
