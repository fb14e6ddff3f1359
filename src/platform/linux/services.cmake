# Platform services of the desktop shell on Linux: the tray (Ayatana
# AppIndicator on GTK 3), start at login (an XDG autostart entry) and the URL
# opener (xdg-open without a shell). Defines the library
# `vantor_linux_services`; include() it from any directory, as often as you
# like.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(VANTOR_SERVICES_GTK QUIET IMPORTED_TARGET GLOBAL gtk+-3.0)
pkg_check_modules(VANTOR_SERVICES_INDICATOR QUIET IMPORTED_TARGET GLOBAL ayatana-appindicator3-0.1)
if(NOT VANTOR_SERVICES_GTK_FOUND OR NOT VANTOR_SERVICES_INDICATOR_FOUND)
  message(STATUS "vantor_linux_services: GTK 3 or ayatana-appindicator3 not found; skipped")
  return()
endif()
if(NOT TARGET vantor_tray OR NOT TARGET vantor_config)
  message(STATUS "vantor_linux_services: vantor_tray or vantor_config missing; skipped")
  return()
endif()

set(_vantor_services_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(vantor_linux_services STATIC
  ${_vantor_services_dir}/autostart.cpp
  ${_vantor_services_dir}/opener.cpp
  ${_vantor_services_dir}/gtk.tray.cpp
)
# Consumers include "autostart.hpp", "opener.hpp", "gtk.tray.hpp".
target_include_directories(vantor_linux_services PUBLIC ${_vantor_services_dir})
target_link_libraries(vantor_linux_services
  PUBLIC vantor_base vantor_config vantor_tray vantor_io
  PRIVATE PkgConfig::VANTOR_SERVICES_GTK PkgConfig::VANTOR_SERVICES_INDICATOR Threads::Threads)
target_compile_options(vantor_linux_services PRIVATE -Wall -Wextra)

if(VANTOR_BUILD_TESTS)
  add_executable(vantor_services_tests
    ${_vantor_services_dir}/tests/services_autostart_test.cpp
    ${_vantor_services_dir}/tests/services_opener_test.cpp
    ${_vantor_services_dir}/tests/services_tray_test.cpp
  )
  target_link_libraries(vantor_services_tests PRIVATE vantor_linux_services vantor_testing
    PkgConfig::VANTOR_SERVICES_GTK GTest::gtest_main)
  gtest_discover_tests(vantor_services_tests TEST_PREFIX "services.")
endif()
