# Fuzz builds: everything the fuzz targets link is instrumented for
# libFuzzer's coverage and checked by AddressSanitizer and
# UndefinedBehaviorSanitizer; any sanitizer report ends the run as a crash.
# Asserts stay on (no NDEBUG), so a misused result also counts as one.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VANTOR_FUZZ needs clang (configure with CC=clang-14 CXX=clang++-14)")
endif()
add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -O1 -g)
add_link_options(-fsanitize=address,undefined)
