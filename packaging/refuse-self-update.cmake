# Run by cpack before it builds a package: a build whose programs update
# themselves must not become a Debian package (dpkg owns /usr/bin).
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_VANTOR_SELF_UPDATE)
  message(FATAL_ERROR
    "vantor: this build updates itself (VANTOR_SELF_UPDATE is ON); a Debian package must not. "
    "Configure the package build with -DVANTOR_SELF_UPDATE=OFF.")
endif()
