# ---- the nine deliverables, in release form, load into a plain process ----
# A host loads them with dlopen (PHP with RTLD_LAZY | RTLD_GLOBAL | RTLD_DEEPBIND); the plain host
# of standins/host loads each, checks the host's malloc, runs allocation traffic in several
# threads and unloads it again. The PHP builds must keep their own blocks on the private heap.
set(BX_DELIVERABLE_NAMES libbxagent)
foreach(api IN LISTS BX_PHP_API_LEVELS)
  list(APPEND BX_DELIVERABLE_NAMES libbxphpagent${api} libbxphpagent${api}_ts)
endforeach()

if(BX_SANITIZE)
  # The deliverables of this build carry the sanitizers and load only into a sanitized process;
  # their release form and the plain host are built beside it, in a build of their own.
  include(ExternalProject)
  set(BX_RELEASE_JOBS 2 CACHE STRING "Parallel jobs of the release build of the deliverables")
  set(release ${CMAKE_BINARY_DIR}/release-deliverables)
  ExternalProject_Add(bx_release_deliverables
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${release}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBX_BUILD_TESTS=OFF -DBX_BUILD_BENCH=OFF -DBX_SANITIZE=OFF
               -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
               -DBX_JEMALLOC_ROOT=${BX_JEMALLOC_ROOT} -DBX_PUBLIC_SUFFIX_LIST=${BX_PUBLIC_SUFFIX_LIST}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${release} -j ${BX_RELEASE_JOBS} --target bx_loadcheck
                  ${BX_DELIVERABLE_NAMES}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  set(loader_dir ${release}/src/bootstrap)
  set(agent_dir ${release}/src/technology/php)
  set(loadcheck ${release}/standins/bx_loadcheck)
else()
  set(loader_dir $<TARGET_FILE_DIR:libbxagent>)
  set(agent_dir $<TARGET_FILE_DIR:libbxphpagent56>)
  set(loadcheck $<TARGET_FILE:bx_loadcheck>)
endif()

set(BX_DELIVERABLE_PATHS ${loader_dir}/libbxagent.so)
foreach(name IN LISTS BX_DELIVERABLE_NAMES)
  if(NOT name STREQUAL "libbxagent")
    list(APPEND BX_DELIVERABLE_PATHS ${agent_dir}/${name}.so)
  endif()
endforeach()

add_test(NAME deliverables.load
         COMMAND ${loadcheck} --threads 8 --rounds 2000 --private-heap libbxphpagent ${BX_DELIVERABLE_PATHS})
# The PHP builds keep their blocks off the host's heap; the bootstrap library stays on it.
set_tests_properties(deliverables.load PROPERTIES
  FAIL_REGULAR_EXPRESSION "libbxagent.so +loaded[^\n]*own blocks: private heap;libbxphpagent[0-9_ts]+.so +loaded[^\n]*own blocks: host heap")
# Once more under the C library's checked allocator: a block handed to the wrong allocator's
# free ends the process (where the host's heap cannot be measured).
find_file(BX_MALLOC_DEBUG libc_malloc_debug.so.0 PATHS /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu NO_DEFAULT_PATH)
if(BX_MALLOC_DEBUG)
  add_test(NAME deliverables.load_checked
           COMMAND ${loadcheck} --threads 8 --rounds 2000 ${BX_DELIVERABLE_PATHS})
  set_tests_properties(deliverables.load_checked PROPERTIES
    ENVIRONMENT "LD_PRELOAD=${BX_MALLOC_DEBUG};MALLOC_CHECK_=3")
endif()

# The release form exports exactly the entry points as well: the private allocator adds none.
if(BX_SANITIZE)
  add_test(NAME deliverables.exports_release
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_exports.sh ${loader_dir} ${agent_dir})
endif()
# ---- end of the deliverable load block ----
