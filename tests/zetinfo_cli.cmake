# Runs zetinfo as a user would: JSON on stdout, a PAM dump, and a clean failure.
file(MAKE_DIRECTORY ${WORK})
set(data ${CMAKE_CURRENT_LIST_DIR}/data)

execute_process(COMMAND ${ZETINFO} --dump ${WORK}/out.pam ${data}/rgb24-2x2.bmp
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zetinfo failed on a valid file (${rc}): ${err}")
endif()
foreach(expected "\"Width\": 2" "\"Height\": 2" "\"FileType\": 5" "\"DpiX\": 72"
                 "\"BMP_Version\": \"ioBMP_BM3\"" "\"PixelFormat\": \"ze24RGB\"")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing ${expected} in:\n${out}")
  endif()
endforeach()

# Top row red, green; bottom row blue, white.
file(READ ${WORK}/out.pam pam HEX)
string(FIND "${pam}" "454e44484452" hdrAt)  # ENDHDR
set(expectedPixels "ff000000ff000000ffffffff")
string(FIND "${pam}" "${expectedPixels}" pixAt)
if(hdrAt EQUAL -1 OR pixAt EQUAL -1)
  message(FATAL_ERROR "unexpected PAM contents: ${pam}")
endif()

foreach(bad ${data}/does-not-exist.bmp ${CMAKE_CURRENT_LIST_FILE})
  execute_process(COMMAND ${ZETINFO} ${bad} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "zetinfo accepted ${bad}")
  endif()
  string(REGEX MATCHALL "\n" lines "${err}")
  list(LENGTH lines n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected a one-line message for ${bad}, got: ${err}")
  endif()
endforeach()

# The parameters-only query, the detection modes and a file whose extension lies.
execute_process(COMMAND ${ZETINFO} --params-only ${data}/rgb24-2x2.bmp
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
string(FIND "${out}" "\"PixelFormat\": \"zenull\"" at)
if(NOT rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "--params-only decoded pixels or failed: ${out}")
endif()

configure_file(${data}/rgb24-2x2.bmp ${WORK}/disguised.gif COPYONLY)
execute_process(COMMAND ${ZETINFO} --detect ${WORK}/disguised.gif OUTPUT_VARIABLE out)
foreach(expected "\"ContentOnly\": 5" "\"VerifyExtension\": 0" "\"ContentThenExtension\": 5")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing ${expected} in:\n${out}")
  endif()
endforeach()
execute_process(COMMAND ${ZETINFO} --view 200 200 --index 3 ${WORK}/disguised.gif
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
string(FIND "${out}" "\"ImageIndex\": 3" at)
if(NOT rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "a BMP named .gif did not load by content: ${out}")
endif()

# Each page of a multi-page file is reachable with --index; past the last page, the last.
foreach(case "0;2;0" "1;3;1" "5;3;1")
  list(GET case 0 index)
  list(GET case 1 width)
  list(GET case 2 page)
  execute_process(COMMAND ${ZETINFO} --index ${index} ${data}/two-pages.dcx
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  foreach(expected "\"Width\": ${width}" "\"ImageIndex\": ${page}" "\"ImageCount\": 2"
                   "\"FileType\": 19")
    string(FIND "${out}" "${expected}" at)
    if(NOT rc EQUAL 0 OR at EQUAL -1)
      message(FATAL_ERROR "--index ${index} of a DCX file: missing ${expected} in:\n${out}")
    endif()
  endforeach()
endforeach()
