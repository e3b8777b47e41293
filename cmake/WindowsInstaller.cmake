# The `installer` target: orvanta-sync-<version>-setup.exe in the build folder, made with
# makensis (Debian's nsis package) from the program folder that `cmake --install` makes.
# Included from src/app/CMakeLists.txt on Windows builds only; not part of the default build.

find_program(ORVANTA_MAKENSIS makensis DOC "NSIS compiler (Debian package nsis)")
if(NOT ORVANTA_MAKENSIS)
    message(STATUS "makensis not found (Debian package nsis): no installer target")
    return()
endif()

# orvanta_add_installer(<target> <installer> <staging folder> [<google_client.json>])
# Packs again when the program, the install rules or the packaging files change; the libraries
# of the Windows SDK live in a folder named after their versions and recipe, so a new SDK
# changes the install rules too.
function(orvanta_add_installer target installer staging)
    set(google_client_option "")
    set(google_client_file "")
    if(ARGC GREATER 3)
        set(google_client_option -DGOOGLE_CLIENT_FILE=${ARGV3})
        set(google_client_file ${ARGV3})
    elseif(ORVANTA_GOOGLE_CLIENT_FILE)
        set(google_client_file ${ORVANTA_GOOGLE_CLIENT_FILE})
    endif()
    set(packaging ${PROJECT_SOURCE_DIR}/packaging/windows)
    add_custom_command(OUTPUT ${installer}
        COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSTAGING_DIR=${staging}
                -DOUTFILE=${installer} -DVERSION=${PROJECT_VERSION}
                -DMAKENSIS=${ORVANTA_MAKENSIS} -DSTRIP=${CMAKE_STRIP} ${google_client_option}
                -P ${packaging}/make-installer.cmake
        DEPENDS orvanta-sync ${CMAKE_CURRENT_BINARY_DIR}/cmake_install.cmake
                ${packaging}/make-installer.cmake ${packaging}/file-list.cmake
                ${packaging}/orvanta-sync.nsi ${packaging}/spanish.nsh ${packaging}/spanish_pages.nsh
                ${packaging}/running_copy.nsh ${packaging}/uninstall_in_place.nsh
                ${PROJECT_SOURCE_DIR}/resources/icon.ico
                ${google_client_file}
        COMMENT "Packaging ${installer}"
        VERBATIM USES_TERMINAL)
    add_custom_target(${target} DEPENDS ${installer})
endfunction()

set(ORVANTA_INSTALLER_FILE ${PROJECT_BINARY_DIR}/orvanta-sync-${PROJECT_VERSION}-setup.exe)
set(ORVANTA_INSTALLER_STAGING ${PROJECT_BINARY_DIR}/installer-staging)
orvanta_add_installer(installer ${ORVANTA_INSTALLER_FILE} ${ORVANTA_INSTALLER_STAGING})

# The installer test starts the installed program and needs a google_client.json in it: without
# one from the builder, it packs a copy of its own with the development service's.
if(ORVANTA_BUILD_TESTS)
    if(ORVANTA_GOOGLE_CLIENT_FILE)
        set_property(GLOBAL PROPERTY ORVANTA_TEST_INSTALLER_TARGET installer)
        set_property(GLOBAL PROPERTY ORVANTA_TEST_INSTALLER ${ORVANTA_INSTALLER_FILE})
        set_property(GLOBAL PROPERTY ORVANTA_TEST_INSTALLER_STAGING ${ORVANTA_INSTALLER_STAGING})
    else()
        set(test_dir ${PROJECT_BINARY_DIR}/tests/installer)
        orvanta_add_installer(installer_for_tests
            ${test_dir}/orvanta-sync-${PROJECT_VERSION}-setup.exe ${test_dir}/staging
            ${PROJECT_SOURCE_DIR}/tools/devservice/google_client.dev.json)
        set_property(GLOBAL PROPERTY ORVANTA_TEST_INSTALLER_TARGET installer_for_tests)
        set_property(GLOBAL PROPERTY ORVANTA_TEST_INSTALLER
                     ${test_dir}/orvanta-sync-${PROJECT_VERSION}-setup.exe)
        set_property(GLOBAL PROPERTY ORVANTA_TEST_INSTALLER_STAGING ${test_dir}/staging)
    endif()
endif()
