# Writes the desktop entry and the shared MIME info from what the MIME tool prints for the
# formats this build reads. Called with TOOL, TEMPLATE, DESKTOP and MIME_XML.
execute_process(COMMAND ${TOOL} desktop OUTPUT_VARIABLE ZET_MIME_TYPES
                RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR ZET_MIME_TYPES STREQUAL "")
  message(FATAL_ERROR "${TOOL} desktop failed (${rc})")
endif()
configure_file(${TEMPLATE} ${DESKTOP} @ONLY)
execute_process(COMMAND ${TOOL} shared-mime-info OUTPUT_FILE ${MIME_XML} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} shared-mime-info failed (${rc})")
endif()
