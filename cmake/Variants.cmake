# The PHP agent is built once per engine API level, with and without thread safety.
set(BX_PHP_API_LEVELS 53 54 55 56)

# bx_export_map(<target> <symbol>...): export exactly these names from a shared library.
function(bx_export_map target)
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  set(body "{\n  global:\n")
  foreach(sym IN LISTS ARGN)
    string(APPEND body "    ${sym};\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  file(WRITE "${map}" "${body}")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  # Entry points defined in the static libraries are pulled into the link by name.
  foreach(sym IN LISTS ARGN)
    target_link_options(${target} PRIVATE "-Wl,--undefined=${sym}")
  endforeach()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
endfunction()
