# kvhost loads the built plug-in as the host does and reports what it learns; its errors are
# one line naming the problem, with a non-zero status.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/host_functions.cmake)

# Runs kvhost with the arguments; sets rc, out, err.
function(kvhost)
  execute_process(COMMAND ${EMULATOR} ${KVHOST} ${ARGN} RESULT_VARIABLE code
                  OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\r" "" errors "${errors}")
  set(rc "${code}" PARENT_SCOPE)
  set(out "${text}" PARENT_SCOPE)
  set(err "${errors}" PARENT_SCOPE)
endfunction()

# A failure is one line on stderr and the status; wine may add lines of its own, so only
# Linux counts them.
function(check_failure status pattern what)
  check_number("${rc}" "${status}" "${what}: status ${rc}, stderr '${err}'")
  check_match("${err}" "${pattern}" "${what}: stderr is '${err}'")
  if(NOT WINDOWS)
    string(REGEX MATCHALL "[^\n]+" lines "${err}")
    list(LENGTH lines n)
    check_number("${n}" 1 "${what}: ${n} lines on stderr: '${err}'")
  endif()
endfunction()

if(WINDOWS)
  set(source [[src\\kvartet]])
else()
  set(source "src/kvartet")
endif()
set(hex "0x[0-9A-F]+")

# The plug-in beside kvhost, found without --plugin.
kvhost(info)
check_number("${rc}" 0 "kvhost info: status ${rc}, stderr '${err}'")
string(CONCAT tags
       "tag list: 6 tags, then 0\n"
       "  0x4F504500 0x1200\n"
       "  0x4F504501 0x5\n"
       "  0x4F504503 ${hex}  entry function\n"
       "  0x4F504510 ${hex}  \"[^\"\n]+\"\n"
       "  0x4F50450D 0x1\n"
       "  0x4F504505 ${hex}  tool table\n"
       "tools: ")
check_match("${out}" "${tags}" "kvhost info: tag list not as published:\n${out}")
set(editor [[  command 4, tool 102, value 2: multicam editor \(sub-command 1\)]])
set(calibration [[  command 4, tool 101, value 2: camera clock calibration \(sub-command 0\)]])
if(WINDOWS)
  set(tools "tools: 1\n${editor}\ncommand")
else()
  set(tools "tools: 2\n${editor}\n${calibration}\ncommand")
endif()
check_match("${out}" "${tools}" "kvhost info: tools not as published:\n${out}")
check_match("${out}" [[command 7 \(host information, host version 1000\): 0
]] "kvhost info: command 7:\n${out}")
check_match("${out}" [[command 1 \(length\): 0; opSetLength\(0, 0\) called
]] "kvhost info: command 1:\n${out}")
check_match("${out}" "log: 0 entries\n" "kvhost info: log:\n${out}")

# A host of version 920 is refused, with the warning in the log; 921 is not.
kvhost(info --plugin ${PLUGIN} --host-version 920)
check_failure(1 "refuses host version 920" "host 920")
check_match("${out}" [[host version 920\): -1 \(refused\)]] "host 920:\n${out}")
check_match("${out}"
            "log: 1 entries\n  level 3, line [0-9]+, ${source}, id 0x3EF0000, text \" \"\n"
            "host 920: log:\n${out}")
kvhost(info --plugin ${PLUGIN} --host-version 921)
check_number("${rc}" 0 "host 921: status ${rc}")
check_match("${out}" [[host version 921\): 0
]] "host 921:\n${out}")

# Plug-ins that cannot be used.
get_filename_component(dir ${PLUGIN} DIRECTORY)
kvhost(info --plugin ${dir}/no-such-plugin.bin)
check_failure(2 "^kvhost: cannot load the plug-in [^\n]*no-such-plugin.bin" "missing plug-in")
kvhost(info --plugin ${OTHER_LIBRARY})
check_failure(2 "^kvhost: the plug-in [^\n]+ has no GetOperatorInfo" "no GetOperatorInfo")

# Usage. The same code on every build; each run under wine costs seconds, so once is enough.
if(WINDOWS)
  finish_checks("kvhost info")
  return()
endif()
kvhost()
check_failure(2 "no verb given" "no verb")
kvhost(jump)
check_failure(2 "unknown verb 'jump'" "unknown verb")
kvhost(info --plugin)
check_failure(2 "--plugin needs a value" "option without value")
kvhost(info --host-version many)
check_failure(2 "--host-version takes a number" "bad number")
kvhost(info --fast)
check_failure(2 "unknown option '--fast'" "unknown option")
foreach(args "--help" "info;--help")
  kvhost(${args})
  check_number("${rc}" 0 "kvhost ${args}: status ${rc}")
  check_match("${out}" "usage: kvhost" "kvhost ${args}:\n${out}")
endforeach()

finish_checks("kvhost info")
