# The Debian package of the application (`cpack -G DEB` in the build folder, or scripts/package).
#
# Layout: the executable in /usr/bin; our private libraries in /usr/lib/zandrel (the ONNX Runtime
# library, installed by sonolith/, where the runtime loader looks beside ../lib/zandrel), with the
# marker `bundle-type` that makes the installed program report the package kind "deb"
# (core/src/shell/bundle_type.hpp); the .desktop entry that also claims the zandrel: URL scheme; the
# icons in the hicolor theme. Everything the package holds is in the install component "runtime".
if(NOT ZN_WITH_DESKTOP)
  return()
endif()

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

# The package version is the application's own (shell/app_info.hpp), not the build system's.
file(STRINGS ${CMAKE_SOURCE_DIR}/core/src/shell/app_info.hpp zn_version_line
     REGEX "kVersion = \"[0-9]+\\.[0-9]+\\.[0-9]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" zn_app_version "${zn_version_line}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zandrel)
set(CPACK_PACKAGE_VERSION ${zn_app_version})
set(CPACK_PACKAGE_VENDOR "Orvakin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Push-to-talk voice dictation for the desktop")
set(CPACK_PACKAGE_CONTACT "Zandrel developers <support@zandrel.app>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};runtime;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries' packages are found from the executable (shlibdeps, appended to this list); the
# programs it starts are not: xdg-open (xdg-utils) hands links and the sign-in page to the browser.
# Nor are the libraries it opens on first use (base/system_library): libcurl and libpulse.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, libcurl4, libpulse0")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# Builds the package into a temporary folder and checks its contents (label "package": it needs the
# executable built and takes a while, so it is asked for by name, `ctest -L package`).
if(ZN_BUILD_TESTS)
  add_test(NAME package_deb COMMAND ${CMAKE_SOURCE_DIR}/tests/package/check_deb.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_deb PROPERTIES LABELS package TIMEOUT 600)
endif()
