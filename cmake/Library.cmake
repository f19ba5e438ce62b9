# Libraries of the core, and how each one sees only the headers it may use.
#
# zn_library(NAME zn_storage [GLOB] [SOURCES a.cpp …] [FOLDER sub] DEPS zn_base … [PRIVATE_DEPS …])
# declares one library whose headers live in the calling folder (or in its subfolder FOLDER) and are
# included as "area/module.hpp", spelled from core/src.
#
# Include roots. core/src is never an include directory. Each library exports one directory of its
# own instead, ${ZN_INCLUDE_ROOTS}/<NAME>, holding only a link to its folder: zn_audio's root holds
# audio -> core/src/audio, so "audio/capture.hpp" resolves and "storage/io.hpp" does not, unless the
# library links zn_storage (DEPS or PRIVATE_DEPS) and gets zn_storage's root with it. A missing DEPS
# entry is therefore a compile error in the library that forgot it, not a surprise at link time.
# Where a folder holds the folder of another library (platform/ holds platform/fake/ and
# platform/linux/), the outer library's root is a real folder of links to each entry except those
# nested libraries' folders, and CMake runs again when an entry is added or removed there.
#
# The roots are written once at the end of configuring, when every library has been declared, so a
# library declared later in the same folder (zn_platform_fake after zn_platform) is still left out of
# its parent's root. New areas need nothing but a zn_library() call with correct DEPS.
# Tests and benchmarks see exactly the roots of the libraries they link.

set(ZN_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots CACHE INTERNAL "per-library include roots")

# With GLOB, every .cpp of the calling folder (not its subfolders) is a source as well.
function(zn_library)
  cmake_parse_arguments(ARG "GLOB" "NAME;FOLDER" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_GLOB)
    file(GLOB globbed CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(APPEND ARG_SOURCES ${globbed})
  endif()
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  zn_library_pch(${ARG_NAME})

  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_FOLDER)
    set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER})
  endif()
  zn_export_folder(${ARG_NAME} ${folder} ${ZN_CORE_SRC})

  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zn_warnings(${ARG_NAME})
endfunction()

# Precompiled headers of the libraries (ZN_LIBRARY_PCH). Nearly every file of the core parses the
# standard library, fmt and the JSON library again: some 150,000 lines, a third of its compile time in
# an optimised build. One small library, zn_library_pch, precompiles them once with the flags every
# library has, and each library's files take them from it. GCC takes a precompiled header only into a
# file compiled with the same predefined macros (clang refuses one whose macros were defined otherwise),
# so every library is compiled with -pthread, as the toolkit's flags compile some of them anyway (it
# defines _REENTRANT and changes nothing else in glibc's headers), and with the warning flags; a
# library whose macros differ makes -Winvalid-pch report it, an error under ZN_WERROR.
function(zn_library_pch target)
  if(NOT ZN_LIBRARY_PCH)
    return()
  endif()
  if(NOT TARGET zn_library_pch)
    set(src ${CMAKE_BINARY_DIR}/zn_library_pch.cpp)
    file(CONFIGURE OUTPUT ${src} CONTENT "// Only the precompiled headers of the core's libraries are built here.\n")
    add_library(zn_library_pch STATIC ${src})
    # Their definitions (FMT_SHARED) are part of what the headers are compiled with.
    target_link_libraries(zn_library_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
    target_compile_options(zn_library_pch PRIVATE -pthread)
    zn_warnings(zn_library_pch)
    target_precompile_headers(zn_library_pch PRIVATE
      <fmt/format.h> <nlohmann/json.hpp>
      <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque> <expected>
      <filesystem> <functional> <future> <map> <memory> <mutex> <optional> <shared_mutex> <span>
      <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
  endif()
  # GCC 12 reports three of its optimiser's warnings inside the standard library's string code when that
  # code comes from a precompiled header (there it no longer counts as a system header; the same files
  # compiled without the header are clean). The builds without these headers keep the three: those
  # made with a compiler cache, as development builds are, and Release builds.
  target_compile_options(${target} PRIVATE -pthread
    $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread>)
  target_precompile_headers(${target} REUSE_FROM zn_library_pch)
endfunction()

# Gives `target` the include root that holds `folder`, spelled relative to `base` (core/src for the
# areas). Usable for a library not declared with zn_library (an interface library of headers).
function(zn_export_folder target folder base)
  file(RELATIVE_PATH rel ${base} ${folder})
  if(rel STREQUAL "" OR rel MATCHES "^\\.\\.")
    message(FATAL_ERROR "${target}: ${folder} is not inside ${base}")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${ZN_INCLUDE_ROOTS}/${target})
  else()
    target_include_directories(${target} PUBLIC ${ZN_INCLUDE_ROOTS}/${target})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZN_EXPORTED_FOLDERS "${target}|${folder}|${rel}")

  get_property(scheduled GLOBAL PROPERTY ZN_INCLUDE_ROOTS_SCHEDULED)
  if(NOT scheduled)
    set_property(GLOBAL PROPERTY ZN_INCLUDE_ROOTS_SCHEDULED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zn_write_include_roots)
  endif()
endfunction()

# Makes `link` point at `target`, replacing whatever stands there (only links and folders of links
# are ever written under the roots).
function(zn_place_link link target)
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
    if(current STREQUAL target)
      return()
    endif()
    file(REMOVE ${link})
  elseif(IS_DIRECTORY ${link})
    zn_remove_link_folder(${link})
  endif()
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
endfunction()

# Removes a folder of links written by zn_mirror_folder without ever following a link.
function(zn_remove_link_folder dir)
  file(GLOB entries LIST_DIRECTORIES true ${dir}/*)
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK ${entry})
      file(REMOVE ${entry})
    elseif(IS_DIRECTORY ${entry})
      zn_remove_link_folder(${entry})
    else()
      message(FATAL_ERROR "unexpected file ${entry} in an include root")
    endif()
  endforeach()
  file(REMOVE ${dir})
endfunction()

# Writes `dest` as a view of `src` without the folders listed in `hidden` (absolute paths).
function(zn_mirror_folder src dest hidden)
  set(inside "")
  foreach(h IN LISTS hidden)
    string(FIND "${h}/" "${src}/" at)
    if(at EQUAL 0)
      list(APPEND inside ${h})
    endif()
  endforeach()
  if(NOT inside)
    zn_place_link(${dest} ${src})
    return()
  endif()
  if(IS_SYMLINK ${dest})
    file(REMOVE ${dest})
  endif()
  file(MAKE_DIRECTORY ${dest})
  # Run CMake again when an entry appears in or leaves this folder.
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${src}/*)
  set(wanted "")
  foreach(entry IN LISTS entries)
    get_filename_component(name ${entry} NAME)
    if(entry IN_LIST hidden)
      continue()
    endif()
    list(APPEND wanted ${name})
    if(IS_DIRECTORY ${entry})
      zn_mirror_folder(${entry} ${dest}/${name} "${inside}")
    else()
      zn_place_link(${dest}/${name} ${entry})
    endif()
  endforeach()
  # Entries that left the source folder.
  file(GLOB present LIST_DIRECTORIES true ${dest}/*)
  foreach(entry IN LISTS present)
    get_filename_component(name ${entry} NAME)
    if(NOT name IN_LIST wanted)
      if(IS_SYMLINK ${entry})
        file(REMOVE ${entry})
      else()
        zn_remove_link_folder(${entry})
      endif()
    endif()
  endforeach()
endfunction()

function(zn_write_include_roots)
  get_property(exported GLOBAL PROPERTY ZN_EXPORTED_FOLDERS)
  set(all_folders "")
  foreach(item IN LISTS exported)
    string(REPLACE "|" ";" parts "${item}")
    list(GET parts 1 folder)
    list(APPEND all_folders ${folder})
  endforeach()
  foreach(item IN LISTS exported)
    string(REPLACE "|" ";" parts "${item}")
    list(GET parts 0 target)
    list(GET parts 1 folder)
    list(GET parts 2 rel)
    set(hidden "")
    foreach(other IN LISTS all_folders)
      string(FIND "${other}" "${folder}/" at)
      if(at EQUAL 0)
        list(APPEND hidden ${other})
      endif()
    endforeach()
    zn_mirror_folder(${folder} ${ZN_INCLUDE_ROOTS}/${target}/${rel} "${hidden}")
  endforeach()
endfunction()

# Links `target` to each library of the list that exists in this build (areas land one by one).
function(zn_link_if_present target)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      target_link_libraries(${target} PUBLIC ${lib})
    endif()
  endforeach()
endfunction()
