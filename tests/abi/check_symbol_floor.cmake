# The Linux plug-in loads on old host systems: no search path of its own (RUNPATH or RPATH) and,
# with FLOOR on (the 32-bit build), no symbol version newer than the host's C and C++ runtime
# offer.
#   cmake -DPLUGIN=op_kvartet.so -DOBJDUMP=objdump -DREADELF=readelf -DFLOOR=ON -P this file
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/host_functions.cmake)

# The newest version of each namespace that the plug-in may need.
set(floor_GLIBC 2.1.3)
set(floor_GLIBCXX 3.4)
set(floor_CXXABI 1.3)
set(floor_GCC 3.0)

run_tool(dynamic ${READELF} -d ${PLUGIN})
check_no_match("${dynamic}" "\\((RUNPATH|RPATH)\\)" "the plug-in carries a search path:\n${dynamic}")

if(FLOOR)
  run_tool(symbols ${OBJDUMP} -T ${PLUGIN})
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  set(checked 0)
  foreach(line IN LISTS lines)
    # Versioned references print as "(NAME_x.y.z)" or "NAME_x.y.z" before the symbol's name.
    if(NOT line MATCHES "[ (]([A-Z]+)_([0-9][0-9.]*)\\)? +([^ ]+)$")
      continue()
    endif()
    set(space ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})
    set(name ${CMAKE_MATCH_3})
    math(EXPR checked "${checked} + 1")
    if(NOT DEFINED floor_${space})
      check_failed("${name} needs ${space}_${version}, a runtime the host need not have")
    elseif(version VERSION_GREATER floor_${space})
      check_failed("${name} needs ${space}_${version}, newer than ${space}_${floor_${space}}")
    endif()
  endforeach()
  if(checked EQUAL 0)
    check_failed("objdump -T lists no versioned symbol in ${PLUGIN}:\n${symbols}")
  endif()
  message(STATUS "${PLUGIN}: ${checked} versioned symbols checked against GLIBC_${floor_GLIBC}, "
                 "GLIBCXX_${floor_GLIBCXX}, CXXABI_${floor_CXXABI}, GCC_${floor_GCC}")
endif()

finish_checks(${PLUGIN})
