# The test build runs everything under ASan and UBSan; release builds run without.
if(BX_SANITIZE)
  set(BX_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${BX_SAN_FLAGS})
  add_link_options(${BX_SAN_FLAGS})
endif()
