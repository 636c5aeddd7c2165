# The loader suite loads the fake agent builds and runs the fake PHP hosts against the
# bootstrap library, each case in a child process of its own.
if(TARGET loader_tests)
  add_dependencies(loader_tests bx_fake_agents bx_fake_php_hosts libbxagent)
  target_compile_definitions(loader_tests PRIVATE
    BX_FAKE_AGENT_DIR="${BX_FAKE_AGENT_DIR}"
    BX_FAKE_PHP_HOST="$<TARGET_FILE:bx_fakephp>"
    BX_FAKE_PHP_HOST_TS="$<TARGET_FILE:bx_fakephp_ts>"
    BX_FAKE_PHP_HOST_NO_VERSION="$<TARGET_FILE:bx_fakephp_noversion>"
    BX_LOADER_LIBRARY="$<TARGET_FILE:libbxagent>")
endif()
