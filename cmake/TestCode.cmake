# How the test suites' own code is compiled: for a quick build, not for speed.
#
# The suites' sources (test bodies, harnesses, fakes, corpus replays) take most of a build's compile
# time, and most of that goes into optimising code that runs for milliseconds and into parsing the same
# large headers again in every file. The code under test keeps the build type's flags: it lives in the
# area libraries the tests link. Benchmarks measure their own loops and keep the build type's flags;
# the programs that drive the whole application from outside (bench/CMakeLists.txt) are test code.

# zn_test_code_flags(): for the targets defined after it in the calling folder and its subfolders,
# -Og and -pthread, which the toolkit's flags bring to some tests anyway: one set of predefined macros
# for all, so that all can share precompiled headers. With debug information, the optimised build
# types keep line tables only (-g1): a failing test's backtrace still names files and lines, and the
# full debug information of the test bodies, a quarter of their compile time, is left out. A Debug
# build keeps everything for a debugger.
set(ZN_TEST_CODE_FLAGS $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og> $<$<CONFIG:RelWithDebInfo>:-g1> -pthread)
function(zn_test_code_flags)
  add_compile_options(${ZN_TEST_CODE_FLAGS})
endfunction()

# zn_test_pch_host(NAME): a small executable that precompiles the headers nearly every test file
# includes (the standard library, GoogleTest and GoogleMock, the JSON library), built once with the
# test flags. An executable, because a precompiled header is only taken by files compiled with the same
# code model (-fPIE here) and the same predefined macros, and every test is an executable.
function(zn_test_pch_host name)
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "int main() { return 0; }\n")
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
  # The warning flags too: -Wpedantic changes which feature macros the compiler predefines.
  zn_warnings(${name})
  target_precompile_headers(${name} PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <fstream> <functional>
    <map> <memory> <mutex> <optional> <regex> <set> <sstream> <string> <string_view> <thread>
    <unordered_map> <utility> <vector>)
endfunction()

# zn_test_pch(target): compile the target's files with the shared precompiled headers.
function(zn_test_pch target)
  if(TARGET zn_test_pch)
    target_precompile_headers(${target} REUSE_FROM zn_test_pch)
  endif()
endfunction()
