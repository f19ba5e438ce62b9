# Warnings for our own targets only; third-party code keeps its own flags.
# zn_library and the per-library include roots live in cmake/Library.cmake.
function(zn_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Wformat=2
    -Wno-missing-field-initializers)
  if(ZN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
