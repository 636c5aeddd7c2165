# The public-suffix rule tables of technology::ws::PublicSuffixList are generated at build time
# from the system's copy of the Public Suffix List (Debian package publicsuffix).
set(BX_PUBLIC_SUFFIX_LIST "/usr/share/publicsuffix/public_suffix_list.dat"
    CACHE FILEPATH "Public Suffix List data file compiled into the agent")

# bx_add_public_suffix_tables(<target>): builds the generator, runs it on the list and adds the
# generated source to the target. Call it in the directory that defines the target.
function(bx_add_public_suffix_tables target)
  if(NOT EXISTS "${BX_PUBLIC_SUFFIX_LIST}")
    message(FATAL_ERROR "Public Suffix List not found at ${BX_PUBLIC_SUFFIX_LIST}: install the "
                        "publicsuffix package (scripts/install-deps) or set BX_PUBLIC_SUFFIX_LIST")
  endif()
  add_executable(bx_publicsuffix_generator ${PROJECT_SOURCE_DIR}/cmake/tools/PublicSuffixTableGenerator.cpp)
  target_link_libraries(bx_publicsuffix_generator PRIVATE bx_warnings)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/technology/ws/PublicSuffixTables.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated/technology/ws
    COMMAND bx_publicsuffix_generator ${BX_PUBLIC_SUFFIX_LIST} ${output}
    DEPENDS bx_publicsuffix_generator ${BX_PUBLIC_SUFFIX_LIST}
    COMMENT "Generating the public-suffix rule tables"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
