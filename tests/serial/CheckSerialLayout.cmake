# The serial core stays usable by programs without a window: a program built on the core alone
# loads no Qt Widgets. (That no POSIX header lies outside serial/host/ is the host_seam test's.)
#   cmake -DPROGRAM=<a program linking only serial> -P this file

execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE loaded RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
if(loaded MATCHES "libQt6Widgets")
    message(FATAL_ERROR "${PROGRAM}, built on the serial core alone, loads Qt Widgets")
endif()
if(NOT loaded MATCHES "libQt6SerialPort")
    message(FATAL_ERROR "${PROGRAM} does not load Qt SerialPort: not the program meant")
endif()
message(STATUS "serial/: no Qt Widgets")
