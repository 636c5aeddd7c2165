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
  # The relay service's fake agent library, fetched from the relay stand-in.
  add_dependencies(loader_tests bxfakezagent)
  target_compile_definitions(loader_tests PRIVATE BX_FAKE_ZAGENT="$<TARGET_FILE:bxfakezagent>")
endif()

# The other entries' suites run the fake Apache, nginx and caller hosts with the fake entry
# agents. A preloaded library must come after the sanitizer's runtime when the build has one.
if(TARGET loader_tests)
  add_dependencies(loader_tests bx_fake_entry_agents bx_fake_entry_hosts)
  set(BX_SANITIZER_PRELOAD "")
  if(BX_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE BX_SANITIZER_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  target_compile_definitions(loader_tests PRIVATE
    BX_FAKE_ENTRY_DIR="${BX_FAKE_AGENT_DIR}/entries"
    BX_FAKE_APACHE_HOST="$<TARGET_FILE:bx_fakeapache>"
    BX_FAKE_NGINX_HOST="$<TARGET_FILE:bx_fakenginx>"
    BX_FAKE_CALLER_HOST="$<TARGET_FILE:bx_fakecaller>"
    BX_FAKE_LAUNCHER="$<TARGET_FILE:bx_fakelauncher>"
    BX_SANITIZER_PRELOAD="${BX_SANITIZER_PRELOAD}")
endif()
