# ---- core_tests: the master agent stand-in as a program (SubAgentCoreTest.cpp) ----
if(TARGET core_tests AND TARGET bx_masteragent)
  add_dependencies(core_tests bx_masteragent)
  target_compile_definitions(core_tests PRIVATE BX_TEST_MASTERAGENT="$<TARGET_FILE:bx_masteragent>")
endif()
# ---- end of the master agent block ----
