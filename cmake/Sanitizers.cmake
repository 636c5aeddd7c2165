# The test build runs everything under ASan and UBSan; release builds run without. A build of
# its own runs the suites that start threads under ThreadSanitizer, which cannot share a process
# with ASan.
if(BX_SANITIZE AND BX_TSAN)
  message(FATAL_ERROR "BX_SANITIZE and BX_TSAN need builds of their own")
endif()
if(BX_SANITIZE)
  set(BX_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${BX_SAN_FLAGS})
  add_link_options(${BX_SAN_FLAGS})
endif()
if(BX_TSAN)
  set(BX_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${BX_TSAN_FLAGS})
  add_link_options(${BX_TSAN_FLAGS})
endif()
