# Fails when the given program carries any of the test-build hooks: the
# WebDriver automation handler, the forced tray failure or the paint timings.
if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "no such program: ${BINARY}")
endif()
file(STRINGS "${BINARY}" hits REGEX "automation-started|create-web-view|VANTOR_TEST_FAIL_TRAY|VANTOR_TEST_PAINT_WATCH|vantorTiming")
if(hits)
  message(FATAL_ERROR "the release program carries test-build hooks: ${hits}")
endif()
file(STRINGS "${BINARY}" bridge REGEX "__vantorBridge")
if(NOT bridge)
  message(FATAL_ERROR "the check reads nothing: the bridge client is not found in ${BINARY} either")
endif()
