# The agent suite loads a built PHP agent library to call its exported entry points.
# The build calls engine functions, so the engine stand-in of its variant is loaded first, as a
# PHP executable provides them to the extensions it loads.
if(TARGET core_tests AND TARGET libbxphpagent56 AND TARGET bxphp5engine56)
  add_dependencies(core_tests libbxphpagent56 bxphp5engine56)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/BuildInfoTest.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               BX_TEST_AGENT_LIBRARY="$<TARGET_FILE:libbxphpagent56>"
               BX_TEST_ENGINE_LIBRARY="$<TARGET_FILE:bxphp5engine56>")
endif()
