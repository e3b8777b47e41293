# cmake -DOBJDUMP=… -DPROGRAM=… -P check_linked_libraries.cmake
# Fails when PROGRAM names Qt's Gui, Widgets or D-Bus library among the libraries it needs (ELF
# NEEDED entries, or the DLL names of a Windows executable's import table), and when objdump
# finds no library at all, which would mean the check read nothing.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "(NEEDED +[^\n]+|DLL Name: [^\n]+)" needed "${dump}")
if(NOT needed)
    message(FATAL_ERROR "objdump lists no library for ${PROGRAM}")
endif()
foreach(entry IN LISTS needed)
    message(STATUS "${entry}")
    if(entry MATCHES "Qt6(Gui|Widgets|DBus)")
        message(FATAL_ERROR "${PROGRAM} needs ${entry}")
    endif()
endforeach()
if(NOT dump MATCHES "Qt6Core")
    message(FATAL_ERROR "${PROGRAM} does not name Qt6Core: the check read the wrong table")
endif()
