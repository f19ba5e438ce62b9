# How a Release build (what the packages ship) is compiled: as Debian compiles every package it builds
# (the defaults `dpkg-buildflags` gives on Debian 12), for every target, third-party code included.
#
# - Hardening: stack protector on functions with arrays or address-taken locals, checked string and
#   memory functions (_FORTIFY_SOURCE=2, which needs the optimiser a Release build has), format
#   strings that cannot come from outside, read-only relocations resolved at start (full RELRO with
#   -z now), and a position-independent executable (CMAKE_POSITION_INDEPENDENT_CODE, linked with -pie
#   once check_pie_supported has run). Control-flow protection (-fcf-protection) is not among them:
#   Debian 12's own start files (crt1.o, crti.o) carry no CET marking, so no executable linked there
#   can be marked, whatever its own code is compiled with.
# - No build paths: the source and build folders are mapped away in everything the compiler writes,
#   so __FILE__ in assertion messages (ggml has many) and debug information name paths relative to
#   the source tree, and the binary does not depend on, or tell, where it was built. The build folder is
#   mapped too, for where it lies outside the source folder. A compiler launcher such as ccache
#   (with its base_dir) hands the compiler paths relative to the build folder instead: those are
#   mapped too.
#
# Development builds keep full paths, which debuggers and test failure messages want.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  return()
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_compile_definitions(_FORTIFY_SOURCE=2)
add_link_options(LINKER:-z,relro LINKER:-z,now)
include(CheckPIESupported)
check_pie_supported()

# Each folder with its trailing slash maps to nothing, so whichever form a path takes it comes out
# as the same relative path ("third_party/…"), also where the launcher rewrote the maps themselves.
file(RELATIVE_PATH _zn_source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
if(NOT _zn_source_from_build MATCHES "/$")
  string(APPEND _zn_source_from_build "/")
endif()
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
if(_zn_source_from_build MATCHES "^\\.\\./")
  add_compile_options(-ffile-prefix-map=${_zn_source_from_build}=)
endif()
