# The sources of zem_checks: the firmware image check, the probe's and the flashing run's
# verdicts and the download percentage, all on one line reader (OutputLines.h, a header alone),
# the near misses of the firmware's name and the program started inside a zip; plain C++ and
# zlib only (no JUCE). One list for the program's build, its sanitized twins and the fuzz targets
# (tests/fuzz/), which include this file.
set (ZEM_CHECKS_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FirmwareImageCheck.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FirmwareNearMiss.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FlashVerdict.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/OutputScanner.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ProbeVerdict.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/StartedFromZip.cpp")
