# Installation of the desktop entry, icons and documentation, and the Debian
# package. Included at the end of the top-level CMakeLists.txt; in a build
# folder configured for it (Release, -DVANTOR_SELF_UPDATE=OFF; see README.md)
# `cpack -G DEB` then makes vantor_<version>_<arch>.deb.

set(_vantor_packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(_vantor_icons_dir ${PROJECT_SOURCE_DIR}/config/icons)
set(_vantor_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vantor)

install(FILES ${_vantor_packaging_dir}/vantor.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# What software centres list; its newest release is the project's version.
set(_vantor_metainfo ${_vantor_packaging_dir}/app.vantor.desktop.metainfo.xml)
install(FILES ${_vantor_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
file(READ ${_vantor_metainfo} _vantor_metainfo_text)
if(NOT _vantor_metainfo_text MATCHES "<release version=\"([^\"]+)\"" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/app.vantor.desktop.metainfo.xml: the first release is `${CMAKE_MATCH_1}`, "
                      "but the project's version is ${PROJECT_VERSION}; add a release for it")
endif()
foreach(_size 16 22 24 32 48 64 128 256)
  set(_file ${_size}x${_size}.png)
  if(_size EQUAL 256)
    set(_file 128x128@2x.png)
  endif()
  install(FILES ${_vantor_icons_dir}/${_file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME vantor.png)
endforeach()
install(FILES ${_vantor_icons_dir}/icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME vantor.svg)

# The Debian changelog's newest entry names the version being packaged.
file(STRINGS ${_vantor_packaging_dir}/changelog _vantor_changelog_top LIMIT_COUNT 1)
if(NOT _vantor_changelog_top MATCHES "^vantor \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the first entry is `${_vantor_changelog_top}`, "
                      "but the project's version is ${PROJECT_VERSION}; add an entry for it")
endif()

# Manual pages and the changelog, compressed as Debian wants them: gzip -9
# without a name or time stamp, so the same sources give the same bytes.
find_program(VANTOR_GZIP gzip REQUIRED)
set(_vantor_gz_dir ${CMAKE_BINARY_DIR}/packaging)
set(_vantor_gz_outputs "")
foreach(_pair "vantor.1;vantor.1.gz" "vantor-mcp.1;vantor-mcp.1.gz" "changelog;changelog.gz")
  list(GET _pair 0 _in)
  list(GET _pair 1 _out)
  add_custom_command(
    OUTPUT ${_vantor_gz_dir}/${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_vantor_gz_dir}
    COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${VANTOR_GZIP} ${_vantor_packaging_dir}/${_in} ${_vantor_gz_dir}/${_out}
    DEPENDS ${_vantor_packaging_dir}/${_in}
    VERBATIM)
  list(APPEND _vantor_gz_outputs ${_vantor_gz_dir}/${_out})
endforeach()
add_custom_target(vantor_package_docs ALL DEPENDS ${_vantor_gz_outputs})
install(FILES ${_vantor_gz_dir}/vantor.1.gz ${_vantor_gz_dir}/vantor-mcp.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_vantor_gz_dir}/changelog.gz DESTINATION ${_vantor_doc_dir})
install(FILES ${_vantor_packaging_dir}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vantor)

# The copyright file lists the npm packages inside the embedded page, so it
# is written when installing, from the lock file and node_modules of the page
# that was embedded (packaging/page-licenses.mjs).
if(TARGET vantor)
  find_program(VANTOR_NODE node REQUIRED)
  install(CODE "
    set(_out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_vantor_doc_dir}/copyright\")
    message(STATUS \"Writing: \${_out}\")
    execute_process(
      COMMAND \"${VANTOR_NODE}\" \"${_vantor_packaging_dir}/page-licenses.mjs\"
              --ui \"${PROJECT_SOURCE_DIR}/ui\" --dist \"${VANTOR_UI_DIST}\"
              --template \"${_vantor_packaging_dir}/copyright.in\" --out \"\${_out}\"
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"the copyright file could not be written\")
    endif()
    file(CHMOD \"\${_out}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  ")
else()
  install(FILES ${_vantor_packaging_dir}/copyright.in DESTINATION ${_vantor_doc_dir} RENAME copyright)
endif()

# A stripped install (cpack, `cmake --install --strip`) also drops the
# compiler's .comment and the .note section, as Debian's dh_strip does.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(_exe vantor vantor-mcp)
        set(_path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${_exe}\")
        if(EXISTS \"\${_path}\")
          execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note \"\${_path}\"
                          RESULT_VARIABLE _rc)
          if(NOT _rc EQUAL 0)
            message(FATAL_ERROR \"strip failed on \${_path}\")
          endif()
        endif()
      endforeach()
    endif()
  ")
endif()

set(CPACK_PACKAGE_NAME "vantor")
set(CPACK_PACKAGE_VENDOR "The Vantor developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "always-on-top floating task manager")
# Lines of at most 80 characters; an empty line becomes " ." in the control file.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A personal task manager in a small frameless window that stays above other\n"
  "windows. One task at a time is the current one: its timer runs while it is\n"
  "active, and it can be paused, completed, skipped or interrupted by a break.\n"
  "The window shrinks to a one-line mini bar, a tray menu brings it back, and\n"
  "each day's summary is exported as Markdown.\n"
  "\n"
  "The package also holds vantor-mcp, a Model Context Protocol tool server\n"
  "through which AI agents such as Claude Code and Codex see and change the\n"
  "same tasks.\n"
  "\n"
  "This build does not update itself; new versions come as new packages.")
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

# dpkg owns the files of a package: one that rewrote /usr/bin behind it would
# be out of step with dpkg's records and lose its update at the next upgrade.
if(DEFINED VANTOR_SELF_UPDATE)
  set(CPACK_VANTOR_SELF_UPDATE "${VANTOR_SELF_UPDATE}")
else()
  set(CPACK_VANTOR_SELF_UPDATE ON)
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${_vantor_packaging_dir}/refuse-self-update.cmake)

include(CPack)
