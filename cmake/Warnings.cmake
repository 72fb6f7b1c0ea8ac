# Warnings are errors everywhere; targets opt in through handset_warnings().
add_library(handset_warnings INTERFACE)
target_compile_options(handset_warnings INTERFACE
  -Wall -Wextra -Werror -Wshadow=local -Wformat=2 -Wundef -Wvla
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>)
