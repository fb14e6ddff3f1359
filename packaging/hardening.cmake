# Debian's hardening flags (those of `dpkg-buildflags` with hardening=+all)
# for release builds: fortified libc calls, stack protector, position-
# independent executables and a read-only relocation table bound at start.
# Included by the top-level CMakeLists.txt before the components, so every
# target gets them.

if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(_vantor_hardening_default ON)
else()
  set(_vantor_hardening_default OFF)
endif()
option(VANTOR_HARDENING "Build with the Debian hardening flags (on by default in Release builds)"
       ${_vantor_hardening_default})

if(VANTOR_HARDENING)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # Debian builds at -O2; CMake's Release default is -O3.
  foreach(_lang C CXX)
    string(REGEX REPLACE "(^| )-O[0-9s]( |$)" "\\1-O2\\2" CMAKE_${_lang}_FLAGS_RELEASE "${CMAKE_${_lang}_FLAGS_RELEASE}")
  endforeach()
  # _FORTIFY_SOURCE needs an optimising build; a Debug build only warns.
  add_compile_options(
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
    -fstack-protector-strong
    -Wformat -Werror=format-security)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
