# kvhost validate reports a check that crashes, hangs or meets a library without
# GetOperatorInfo as FAIL, ends with "N passed, M failed" and a non-zero status.
cmake_minimum_required(VERSION 3.25)


function(validate)
  execute_process(COMMAND ${EMULATOR} ${KVHOST} validate ${ARGN} RESULT_VARIABLE code
                  OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  string(REPLACE "\r" "" text "${text}")
  set(rc "${code}" PARENT_SCOPE)
  set(out "${text}" PARENT_SCOPE)
endfunction()

function(check_failed name pattern passed failed)
  if(rc EQUAL 0)
    message(SEND_ERROR "${name}: status 0, output:\n${out}")
  endif()
  if(NOT out MATCHES "${pattern}")
    message(SEND_ERROR "${name}: no line matching '${pattern}' in:\n${out}")
  endif()
  if(NOT out MATCHES "(^|\n)${passed} passed, ${failed} failed\n$")
    message(SEND_ERROR "${name}: closing line is not '${passed} passed, ${failed} failed':\n${out}")
  endif()
endfunction()

validate(--only crash-self --plugin ${PLUGIN})
check_failed("crash" "FAIL crash-self: crashed" 0 1)

validate(--only hang-self --only commands --plugin ${PLUGIN} --timeout 5 --jobs 1)
check_failed("hang" "FAIL hang-self: timeout" 1 1)
if(NOT out MATCHES "PASS commands")
  message(SEND_ERROR "hang: the check after the hanging one did not run:\n${out}")
endif()

# Side by side, the lines still come in the battery's order, whichever check ends first.
validate(--only hang-self --only crash-self --only commands --plugin ${PLUGIN} --timeout 5
         --jobs 3)
check_failed("side by side" "^PASS commands[^\n]*\nFAIL crash-self: [^\n]*\nFAIL hang-self: timeout" 1 2)

foreach(jobs 0 257 two)
  validate(--only commands --jobs ${jobs} --plugin ${PLUGIN})
  if(NOT rc EQUAL 2)
    message(SEND_ERROR "--jobs ${jobs}: status ${rc}, not 2")
  endif()
endforeach()

validate(--only load-unload --only commands --plugin ${OTHER_LIBRARY})
check_failed("no GetOperatorInfo" "FAIL load-unload: [^\n]*has no GetOperatorInfo" 0 2)

validate(--list)
if(NOT rc EQUAL 0 OR NOT out MATCHES "fault-sweep-editor" OR out MATCHES "crash-self")
  message(SEND_ERROR "--list: status ${rc}, output:\n${out}")
endif()
