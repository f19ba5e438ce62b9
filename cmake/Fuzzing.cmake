# Compile flags of the ZN_FUZZ build: coverage for libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# on every library, so a fault anywhere below a parser stops the run. Only clang has libFuzzer.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZN_FUZZ needs clang (scripts/fuzz configures clang-16)")
endif()
add_compile_options(
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
  # libstdc++ 12 offers <expected> only when __cpp_concepts says C++20 concepts; clang 16 supports them
  # without saying so.
  $<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
add_link_options(-fsanitize=address,undefined)
# Optimised as fuzzing builds usually are (-O1, line tables for the sanitizers' reports): most of the
# time goes into the sanitizers' checks anyway, and the build takes a third less than at -O2 -g.
add_compile_options(-O1 -gline-tables-only)
