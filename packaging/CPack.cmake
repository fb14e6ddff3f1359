# Installation of the desktop entry and icons, and the Debian package.
# Included at the end of the top-level CMakeLists.txt; `cpack -G DEB` in the
# build folder then makes vantor_<version>_<arch>.deb.

set(_vantor_packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(_vantor_icons_dir ${PROJECT_SOURCE_DIR}/config/icons)

install(FILES ${_vantor_packaging_dir}/vantor.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_pair "32x32;32x32.png" "128x128;128x128.png" "256x256;128x128@2x.png")
  list(GET _pair 0 _size)
  list(GET _pair 1 _file)
  install(FILES ${_vantor_icons_dir}/${_file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps
          RENAME vantor.png)
endforeach()

set(CPACK_PACKAGE_NAME "vantor")
set(CPACK_PACKAGE_VENDOR "The Vantor developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vantor - Always-on-top floating task manager")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A personal task manager in a small frameless always-on-top window, with vantor-mcp, "
    "a Model Context Protocol tool server through which AI agents see and change the same tasks.")
set(CPACK_PACKAGE_CONTACT "The Vantor developers <maintainers@vantor.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME "vantor")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The shared libraries come from dpkg-shlibdeps; xdg-open opens links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ayatana-indicator-application | gnome-shell-extension-appindicator")

include(CPack)
