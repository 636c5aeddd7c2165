# The agent suite loads a built PHP agent library to call its exported entry points.
if(TARGET core_tests AND TARGET libbxphpagent56)
  add_dependencies(core_tests libbxphpagent56)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/BuildInfoTest.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               BX_TEST_AGENT_LIBRARY="$<TARGET_FILE:libbxphpagent56>")
endif()
