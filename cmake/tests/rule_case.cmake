# One case of a configure-time rule's test: `rc` and `err` of the configure
# run against `expected` ("" = configures, else a text of the error). A
# mismatch is appended to the caller's `failures`.
function(velmora_check_rule_case name rc err expected)
  # CMake wraps long messages; compare with the line breaks taken out.
  string(REGEX REPLACE "\n *" " " err_text "${err}")
  set(failure "")
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      set(failure "${name}: expected to configure, failed (${rc}):\n${err}")
    endif()
  elseif(rc EQUAL 0)
    set(failure "${name}: expected to fail with \"${expected}\", configured")
  else()
    string(FIND "${err_text}" "${expected}" at)
    if(at EQUAL -1)
      set(failure "${name}: expected \"${expected}\", got:\n${err}")
    endif()
  endif()
  if(failure)
    set(failures ${failures} "${failure}" PARENT_SCOPE)
  endif()
  message(STATUS "case ${name}: exit ${rc}")
endfunction()
