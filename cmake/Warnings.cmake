# Warnings for our own targets only; third-party headers come in as system includes.
add_library(bx_warnings INTERFACE)
target_compile_options(bx_warnings INTERFACE -Wall -Wextra)
if(BX_WERROR)
  target_compile_options(bx_warnings INTERFACE -Werror)
endif()
