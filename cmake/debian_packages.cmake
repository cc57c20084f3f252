# The Debian packages a build is made from. Each place that looks for a library names the
# package it comes from with kv_missing_package(); kv_check_packages() then ends the configure
# step in one line naming every package that is missing, for this build's architecture.
#
# KV_HOST_LIBRARIES decides what the Linux host's libraries (libdv, FFmpeg's, SDL2, FFTW) are
# for a preset: "required" (every Linux preset: its tests need them all, and a host without
# them would pass fewer of them) or "optional" (the fuzz preset, whose targets are the
# operator's file readers alone). The Windows builds never use them; the header-only
# libraries and GoogleTest's sources every build needs.
set(KV_HOST_LIBRARIES "required" CACHE STRING
    "The Linux host's libraries (libdv, FFmpeg, SDL2, FFTW): required or optional")
set_property(CACHE KV_HOST_LIBRARIES PROPERTY STRINGS required optional)
if(NOT KV_HOST_LIBRARIES MATCHES "^(required|optional)$")
  message(FATAL_ERROR " KV_HOST_LIBRARIES is ${KV_HOST_LIBRARIES}: expected required or optional")
endif()

# The Debian architecture of this build's libraries (the native one for a native build).
if(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^i[3-6]86-")
  set(KV_DEBIAN_ARCH i386)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^x86_64-")
  set(KV_DEBIAN_ARCH amd64)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE KV_DEBIAN_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
# Tools that run on the build machine itself (pkg-config) are of its own architecture.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE KV_DEBIAN_BUILD_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

# kv_missing_package(PACKAGE): PACKAGE is needed and not there; a name without an
# architecture is a library of this build's.
function(kv_missing_package package)
  if(NOT package MATCHES ":" AND KV_DEBIAN_ARCH)
    set(package ${package}:${KV_DEBIAN_ARCH})
  endif()
  set_property(GLOBAL APPEND PROPERTY KV_MISSING_PACKAGES ${package})
endfunction()
# The package of pkg-config, which runs on the build machine.
set(KV_PKGCONF_PACKAGE pkgconf:${KV_DEBIAN_BUILD_ARCH})

# kv_missing_host_library(PACKAGE... WHAT): a host library's packages are missing; WHAT is
# what a build without it cannot do, said where the library is optional.
function(kv_missing_host_library)
  list(POP_BACK ARGV what)
  if(KV_HOST_LIBRARIES STREQUAL "required")
    foreach(package IN LISTS ARGV)
      kv_missing_package(${package})
    endforeach()
  else()
    list(JOIN ARGV " " packages)
    message(STATUS "Without ${packages}: ${what}")
  endif()
endfunction()

# Every build: the header-only libraries and GoogleTest's sources, from the build machine.
function(kv_check_common_packages)
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    set_property(GLOBAL APPEND PROPERTY KV_MISSING_PACKAGES nlohmann-json3-dev)
  endif()
  if(NOT EXISTS /usr/include/stb/stb_image_write.h)
    set_property(GLOBAL APPEND PROPERTY KV_MISSING_PACKAGES libstb-dev:${KV_DEBIAN_BUILD_ARCH})
  endif()
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    set_property(GLOBAL APPEND PROPERTY KV_MISSING_PACKAGES googletest)
  endif()
  kv_check_packages()
endfunction()

# Ends the configure step when anything named so far is missing.
function(kv_check_packages)
  get_property(missing GLOBAL PROPERTY KV_MISSING_PACKAGES)
  if(missing)
    list(REMOVE_DUPLICATES missing)
    list(JOIN missing " " names)
    if(KV_DEBIAN_ARCH STREQUAL "i386")
      set(purpose demo)
    else()
      set(purpose test)
    endif()
    message(FATAL_ERROR " this build needs Debian's ${names}, not installed (scripts/setup ${purpose} installs them)")
  endif()
endfunction()
