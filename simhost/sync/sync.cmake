# simsync: lining clips up in time, for kvhost sync and the calibration's summary. The cameras'
# clocks serve every build; recording times, file times, sound matching and the trims only the
# Linux host.
# FFTW (single precision) finds the sound's lag; the 32-bit host finds the i386 package through
# its own pkg-config folder, as the footage libraries do.
set(KV_SYNC_SOURCES sync/camera_clocks.cpp)
if(NOT KV_WINDOWS)
  list(APPEND KV_SYNC_SOURCES sync/file_times.cpp sync/recording_time.cpp sync/sound_match.cpp
    sync/sync_plan.cpp)
endif()
add_library(simsync STATIC ${KV_SYNC_SOURCES})
target_link_libraries(simsync PUBLIC simmedia kv_thirdparty)
if(NOT KV_WINDOWS)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_LIBRARY_ARCHITECTURE)
      set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig)
    endif()
    pkg_check_modules(KV_FFTW IMPORTED_TARGET fftw3f)
  endif()
  # FFmpeg's libraries read the times a container records (timecode, creation time).
  if(KV_FFMPEG_FOUND)
    target_link_libraries(simsync PRIVATE PkgConfig::KV_FFMPEG)
    target_compile_definitions(simsync PRIVATE KV_HAVE_FFMPEG=1)
  endif()
  if(KV_FFTW_FOUND)
    target_link_libraries(simsync PRIVATE PkgConfig::KV_FFTW)
    target_compile_definitions(simsync PRIVATE KV_HAVE_FFTW=1)
  elseif(PKG_CONFIG_FOUND)
    kv_missing_host_library(libfftw3-dev "kvhost sync cannot match sound")
  else()
    kv_missing_host_library(${KV_PKGCONF_PACKAGE} libfftw3-dev "kvhost sync cannot match sound")
  endif()
endif()
