# Debian's FFmpeg libraries decode footage clips and their sound, and the renderer encodes
# through them (Linux builds; the others refuse footage clips and cannot render). The 32-bit
# host finds the i386 packages through the pkg-config folder its toolchain file names.
# PkgConfig::KV_FFMPEG is for the host program's other targets too, and KV_FFMPEG_LIBRARIES
# for tests that read files themselves.
set(KV_FFMPEG_FOUND FALSE)
if(NOT KV_WINDOWS)
  find_package(PkgConfig QUIET)
  set(missing "")
  if(PKG_CONFIG_FOUND)
    # Each library on its own first, so that a missing one is named.
    foreach(module libavformat libavcodec libswscale libswresample libavutil)
      pkg_check_modules(KV_PC_${module} QUIET ${module})
      if(NOT KV_PC_${module}_FOUND)
        list(APPEND missing ${module}-dev)
      endif()
    endforeach()
    if(NOT missing)
      pkg_check_modules(KV_FFMPEG IMPORTED_TARGET libavformat libavcodec libswscale
                        libswresample libavutil)
    endif()
  else()
    set(missing ${KV_PKGCONF_PACKAGE} libavformat-dev libavcodec-dev libswscale-dev
                libswresample-dev libavutil-dev)
  endif()
  if(KV_FFMPEG_FOUND)
    target_link_libraries(simmedia PRIVATE PkgConfig::KV_FFMPEG)
    target_compile_definitions(simmedia PRIVATE KV_HAVE_FFMPEG=1)
  else()
    kv_missing_host_library(${missing} "footage clips are refused and nothing renders")
  endif()
endif()
set(KV_FFMPEG_FOUND ${KV_FFMPEG_FOUND} PARENT_SCOPE)
