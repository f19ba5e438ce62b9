# Warnings for our own targets only; third-party code keeps its own flags.
function(zn_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Wformat=2
    -Wno-missing-field-initializers)
  if(ZN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One library per area: zn_library(NAME zn_storage SOURCES a.cpp b.cpp DEPS zn_base ...).
# Headers are included as "area/module.hpp" relative to core/src.
# With GLOB, every .cpp of the calling folder (not its subfolders) is a source as well.
function(zn_library)
  cmake_parse_arguments(ARG "GLOB" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_GLOB)
    file(GLOB globbed CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(APPEND ARG_SOURCES ${globbed})
  endif()
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${ZN_CORE_SRC})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zn_warnings(${ARG_NAME})
endfunction()

# Links `target` to each library of the list that exists in this build (areas land one by one).
function(zn_link_if_present target)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      target_link_libraries(${target} PUBLIC ${lib})
    endif()
  endforeach()
endfunction()
