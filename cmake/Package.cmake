# The Debian package of the application (`cpack -G DEB` in a build folder; shipped from the `package` preset).
#
# Layout: the executable in /usr/bin; our private libraries in /usr/lib/zandrel (the ONNX Runtime
# library, installed by sonolith/, where the runtime loader looks beside ../lib/zandrel), with the
# marker `bundle-type` that makes the installed program report the package kind "deb"
# (core/src/shell/bundle_type.hpp); the .desktop entry that also claims the zandrel: URL scheme; the
# icons in the hicolor theme; the AppStream metadata; the manual page; in /usr/share/doc/zandrel the
# copyright file (written at build time, packaging/linux/write_copyright.mjs) and the changelog.
# Everything the package holds is in the install component "runtime". No maintainer scripts: the
# desktop database and the icon cache are refreshed by their own packages' triggers.
if(NOT ZN_WITH_DESKTOP)
  return()
endif()

include(ExecutableExports)
zn_limit_executable_exports(zandrel)

set(zn_package_dir ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS zandrel RUNTIME DESTINATION bin COMPONENT runtime)

file(WRITE ${zn_package_dir}/bundle-type "deb\n")
install(FILES ${zn_package_dir}/bundle-type DESTINATION lib/zandrel COMPONENT runtime)

# The desktop entry, which also claims the zandrel: URL scheme.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/zandrel.desktop DESTINATION share/applications COMPONENT runtime)

install(FILES ${CMAKE_SOURCE_DIR}/core/icons/zandrel-128.png
        DESTINATION share/icons/hicolor/128x128/apps RENAME zandrel.png COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/ui/public/zandrel-icon.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME zandrel.svg COMPONENT runtime)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/com.orvakin.zandrel.metainfo.xml DESTINATION share/metainfo
        COMPONENT runtime)

# What lintian says of the package that stays, each with its reason inside the file.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/zandrel.lintian-overrides DESTINATION share/lintian/overrides
        RENAME zandrel COMPONENT runtime)

# The copyright file names every third-party work the package ships or compiles in, written at build
# time from the lockfiles' trees, from what the bundler put into the web UI (the map the UI build
# writes beside it, cmake/build_web_ui.mjs) and from the works the ONNX Runtime library holds
# (packaging/linux/components.json); the changelog and the manual page compressed as Debian wants them.
find_program(ZN_NODE node REQUIRED)
find_program(ZN_GZIP gzip REQUIRED)
set(zn_copyright_script ${CMAKE_SOURCE_DIR}/packaging/linux/write_copyright.mjs)
set(zn_ui_map ${CMAKE_BINARY_DIR}/ui-dist.modules.json)
set(zn_copyright_library "")
if(ZN_WITH_ONNXRUNTIME AND EXISTS ${ZN_ONNXRUNTIME_LIB})
  set(zn_copyright_library ${ZN_ONNXRUNTIME_LIB})
endif()
file(GLOB zn_notices CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/linux/notices/*)
add_custom_command(
  OUTPUT ${zn_package_dir}/copyright
  COMMAND ${ZN_NODE} ${zn_copyright_script} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/packaging/linux/copyright.in
          ${zn_package_dir}/copyright ${zn_ui_map} ${zn_copyright_library}
  DEPENDS ${zn_copyright_script} ${CMAKE_SOURCE_DIR}/packaging/linux/copyright.in
          ${CMAKE_SOURCE_DIR}/packaging/linux/components.json ${zn_notices}
          ${CMAKE_SOURCE_DIR}/ui/package-lock.json ${CMAKE_SOURCE_DIR}/third_party/package-lock.json
          ${CMAKE_BINARY_DIR}/ui-dist/index.html ${zn_copyright_library}
  COMMENT "Writing the package's copyright file"
  VERBATIM)
# gzip -n: no name or time stamp inside, so the same sources make the same file.
foreach(pair "changelog;changelog.Debian.gz" "zandrel.1;zandrel.1.gz")
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(
    OUTPUT ${zn_package_dir}/${to}
    COMMAND sh -c "${ZN_GZIP} -9n < \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/packaging/linux/${from} ${zn_package_dir}/${to}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/linux/${from}
    VERBATIM)
endforeach()
add_custom_target(zn_package_docs ALL
  DEPENDS ${zn_package_dir}/copyright ${zn_package_dir}/changelog.Debian.gz ${zn_package_dir}/zandrel.1.gz)
# The web UI is built (with its map) by the target that embeds it.
add_dependencies(zn_package_docs zn_web_assets)
install(FILES ${zn_package_dir}/copyright ${zn_package_dir}/changelog.Debian.gz DESTINATION share/doc/zandrel
        COMPONENT runtime)
install(FILES ${zn_package_dir}/zandrel.1.gz DESTINATION share/man/man1 COMPONENT runtime)

# The package version is the application's own (shell/app_info.hpp), not the build system's.
file(STRINGS ${CMAKE_SOURCE_DIR}/core/src/shell/app_info.hpp zn_version_line
     REGEX "kVersion = \"[0-9]+\\.[0-9]+\\.[0-9]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" zn_app_version "${zn_version_line}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zandrel)
set(CPACK_PACKAGE_VERSION ${zn_app_version})
# The Debian revision: the upstream version with a package of ours, as packaging/linux/changelog says.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VENDOR "Orvakin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Push-to-talk voice dictation for the desktop")
# The extended description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Zandrel turns speech into text where you are typing: hold a key chord, speak
and let go, and the words are pasted into the application that had the
keyboard focus.
.
Speech is recognised on the computer with Whisper or Parakeet models, or by
the maker's cloud service after signing in. A small floating window shows
when it listens; the dashboard keeps the history, a dictionary of
replacements and the settings. It needs an X11 session.
.
The microphone stays open while the program runs, recording or not, so that
a dictation never waits for the device: the desktop's microphone-in-use
indicator stays on all the time, not only while you speak.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zandrel.app")
set(CPACK_PACKAGE_CONTACT "Zandrel developers <support@zandrel.app>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};runtime;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries' packages are found from the executable (dpkg-shlibdeps, appended to this list by
# package_depends.cmake when cpack runs); the programs it starts are not: xdg-open (xdg-utils) hands
# links and the sign-in page to the browser. Nor are the libraries it opens on first use
# (base/system_library): libcurl and libpulse.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, libcurl4, libpulse0")
# What a desktop usually has and the program needs for two of its promises: a sound server that speaks
# the PulseAudio protocol (libpulse alone records nothing), and a Secret Service to keep the sign-in
# across restarts (without one the session lasts only while the program runs; README "What this build
# does not do" names gnome-keyring and KeePassXC).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio, gnome-keyring | keepassxc")
# CPack's own dpkg-shlibdeps run is off: with it, CPack also writes a postinst and a postrm that call
# ldconfig for any library below /usr/lib, and ours in /usr/lib/zandrel is private, opened by path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# Every file time in the package is the date of the changelog's latest entry (or SOURCE_DATE_EPOCH when
# the one who packages sets it), as Debian's reproducible builds do: two packagings of one commit are
# byte for byte the same. cpack stamps every member with SOURCE_DATE_EPOCH when it is set.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/linux/changelog)
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/linux/changelog zn_trailer REGEX "^ -- .*  " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*  " "" zn_changelog_date "${zn_trailer}")
execute_process(COMMAND date -u -d "${zn_changelog_date}" +%s OUTPUT_VARIABLE zn_changelog_epoch
                RESULT_VARIABLE zn_date_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT zn_date_rc EQUAL 0 OR NOT zn_changelog_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "packaging/linux/changelog: no date in its latest entry's trailer (\"${zn_trailer}\")")
endif()

file(GENERATE OUTPUT ${zn_package_dir}/package_depends.cmake CONTENT
"# Read by cpack before it packages: the file times, and the library packages the executable needs,
# from dpkg-shlibdeps.
if(NOT \"\$ENV{SOURCE_DATE_EPOCH}\" MATCHES \"^[0-9]+$\")
  set(ENV{SOURCE_DATE_EPOCH} ${zn_changelog_epoch})
endif()
set(zn_work \"${zn_package_dir}/shlibdeps\")
file(MAKE_DIRECTORY \"\${zn_work}/debian\")
file(TOUCH \"\${zn_work}/debian/control\")
execute_process(COMMAND dpkg-shlibdeps -O \"-e$<TARGET_FILE:zandrel>\" WORKING_DIRECTORY \"\${zn_work}\"
                RESULT_VARIABLE zn_rc OUTPUT_VARIABLE zn_out ERROR_VARIABLE zn_err)
if(NOT zn_rc EQUAL 0 OR NOT zn_out MATCHES \"shlibs:Depends=([^\\n]+)\")
  message(FATAL_ERROR \"dpkg-shlibdeps failed: \${zn_err}\")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS \"\${CPACK_DEBIAN_PACKAGE_DEPENDS}, \${CMAKE_MATCH_1}\")
")
set(CPACK_PROJECT_CONFIG_FILE ${zn_package_dir}/package_depends.cmake)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package checks (label "package"):
# - package_deb: the package of this tree, into a temporary folder, checked as the distribution would
#   (tests/package/check_deb.sh; the hardening and build-path checks only where this is a Release tree);
# - package_deb_release: the same for the tree of the `package` preset (build/package), the one that is
#   shipped, when it has been built (`cmake --preset package && cmake --build --preset package`);
#   skipped otherwise, as a release build does not belong in every test run;
# - package_release_config: a quick configuration of the `package` preset that checks its compile and
#   link flags and that it builds without the tests (tests/package/check_release_config.sh).
if(ZN_BUILD_TESTS)
  add_test(NAME package_deb COMMAND ${CMAKE_SOURCE_DIR}/tests/package/check_deb.sh ${CMAKE_BINARY_DIR})
  add_test(NAME package_deb_release COMMAND ${CMAKE_SOURCE_DIR}/tests/package/check_deb.sh ${CMAKE_SOURCE_DIR}/build/package)
  add_test(NAME package_release_config COMMAND ${CMAKE_SOURCE_DIR}/tests/package/check_release_config.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(package_deb package_deb_release package_release_config PROPERTIES LABELS package TIMEOUT 600)
  set_tests_properties(package_deb_release PROPERTIES SKIP_RETURN_CODE 77)
endif()
