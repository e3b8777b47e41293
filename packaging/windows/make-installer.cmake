# Makes the installer from a configured and built Windows tree: installs the program into a
# fresh staging folder (`cmake --install`), strips the debug information and symbol tables that
# Debian's mingw runtime and our Qt build carry (the staged copies only), writes the list of
# what the uninstaller removes, and runs makensis on orvanta-sync.nsi.
#   cmake -DBUILD_DIR=… -DSTAGING_DIR=… -DOUTFILE=… -DVERSION=… -DMAKENSIS=… -DSTRIP=…
#         [-DGOOGLE_CLIENT_FILE=…] -P make-installer.cmake
# GOOGLE_CLIENT_FILE, when given, is packaged as google_client.json in place of whatever the
# build installs.

foreach(variable BUILD_DIR STAGING_DIR OUTFILE VERSION MAKENSIS STRIP)
    if(NOT ${variable})
        message(FATAL_ERROR "make-installer.cmake: ${variable} is not set")
    endif()
endforeach()
set(here ${CMAKE_CURRENT_LIST_DIR})

function(run)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        list(JOIN ARGV " " command)
        message(FATAL_ERROR "failed (${status}): ${command}")
    endif()
endfunction()

file(REMOVE_RECURSE ${STAGING_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGING_DIR})
if(GOOGLE_CLIENT_FILE)
    file(COPY_FILE ${GOOGLE_CLIENT_FILE} ${STAGING_DIR}/google_client.json)
endif()

file(GLOB_RECURSE binaries ${STAGING_DIR}/*.exe ${STAGING_DIR}/*.dll)
run(${STRIP} --strip-unneeded ${binaries})

set(file_list ${STAGING_DIR}.files.nsh)
run(${CMAKE_COMMAND} -DSTAGING_DIR=${STAGING_DIR} -DOUTPUT=${file_list} -P ${here}/file-list.cmake)

get_filename_component(output_dir ${OUTFILE} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
run(${MAKENSIS} -V2 -NOCD
    -DVERSION=${VERSION} -DSTAGING_DIR=${STAGING_DIR} -DFILE_LIST=${file_list}
    -DOUTFILE=${OUTFILE} -DICON_FILE=${STAGING_DIR}/icon.ico
    ${here}/orvanta-sync.nsi)
file(SIZE ${OUTFILE} size)
math(EXPR size_kib "${size} / 1024")
message(STATUS "Installer: ${OUTFILE} (${size_kib} KiB)")
