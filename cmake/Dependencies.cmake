# All dependencies are Debian packages (see scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(APR REQUIRED IMPORTED_TARGET apr-1)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_path(UTFCPP_INCLUDE_DIR utf8.h PATH_SUFFIXES utf8cpp REQUIRED)
add_library(bx_utfcpp INTERFACE)
target_include_directories(bx_utfcpp SYSTEM INTERFACE ${UTFCPP_INCLUDE_DIR})

if(BX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(BX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The PHP agent's private allocator: jemalloc as scripts/install-deps builds it from Debian's
# source package (a static PIC library, names prefixed bxje_, nothing exported, no initial-exec
# TLS). Sanitizer builds leave it out: there the agent's heap is the C library's, whose calls the
# sanitizers watch.
set(BX_JEMALLOC_ROOT "${PROJECT_SOURCE_DIR}/build/deps/jemalloc"
    CACHE PATH "Where scripts/install-deps puts the private allocator")
if(NOT BX_SANITIZE AND NOT BX_TSAN)
  if(NOT EXISTS "${BX_JEMALLOC_ROOT}/lib/libjemalloc_pic.a"
     OR NOT EXISTS "${BX_JEMALLOC_ROOT}/include/jemalloc/jemalloc.h")
    message(FATAL_ERROR "The private allocator is missing from ${BX_JEMALLOC_ROOT}: run scripts/install-deps "
                        "(or set BX_JEMALLOC_ROOT)")
  endif()
  add_library(bx_jemalloc STATIC IMPORTED)
  set_target_properties(bx_jemalloc PROPERTIES
    IMPORTED_LOCATION "${BX_JEMALLOC_ROOT}/lib/libjemalloc_pic.a"
    INTERFACE_INCLUDE_DIRECTORIES "${BX_JEMALLOC_ROOT}/include"
    INTERFACE_LINK_LIBRARIES Threads::Threads
    # Its symbols are hidden already; this keeps any of them out of a library's exports.
    INTERFACE_LINK_OPTIONS "-Wl,--exclude-libs,libjemalloc_pic.a")
endif()
