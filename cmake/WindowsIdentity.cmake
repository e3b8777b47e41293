# What Windows shows of an executable we ship: the icon group from resources/icon.ico, the
# version information (Explorer's Details tab, Task Manager's names and publisher) and the
# application manifest, compiled from resources/windows/identity.rc.in by the toolchain's
# resource compiler (windres with mingw-w64, rc with MSVC).
#
#   orvanta_windows_identity(<target> "<file description>")
#
# Off Windows it does nothing, so a caller needs no platform test. Included from the top-level
# CMakeLists.txt, at directory scope, because enable_language() may not run inside a function.

if(WIN32)
    enable_language(RC)
endif()

set(ORVANTA_IDENTITY_DIR ${CMAKE_CURRENT_LIST_DIR}/../resources/windows)
cmake_path(ABSOLUTE_PATH ORVANTA_IDENTITY_DIR NORMALIZE)

function(orvanta_windows_identity target description)
    if(NOT WIN32)
        return()
    endif()
    if(NOT TARGET ${target})
        message(FATAL_ERROR "orvanta_windows_identity: no target ${target}")
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
        message(FATAL_ERROR "orvanta_windows_identity: ${target} is not an executable")
    endif()
    # A resource script has no escape for a quote but doubling it; no description needs one.
    if(description MATCHES "[\"\\\\]" OR description STREQUAL "")
        message(FATAL_ERROR "orvanta_windows_identity: unusable description \"${description}\"")
    endif()

    get_target_property(output_name ${target} OUTPUT_NAME)
    if(NOT output_name)
        set(output_name ${target})
    endif()
    set(ORVANTA_RC_DESCRIPTION "${description}")
    set(ORVANTA_RC_PRODUCT "Orvanta sync")
    set(ORVANTA_RC_COMPANY "Orvanta")
    set(ORVANTA_RC_COPYRIGHT "© Orvanta")
    set(ORVANTA_RC_INTERNAL_NAME "${output_name}")
    set(ORVANTA_RC_FILE_NAME "${output_name}${CMAKE_EXECUTABLE_SUFFIX}")
    set(ORVANTA_RC_VERSION "${PROJECT_VERSION}")
    # The binary fields hold four numbers; a project version names three.
    set(ORVANTA_RC_VERSION_COMMAS
        "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    # The resource compiler reads these paths; forward slashes suit windres and rc alike.
    set(ORVANTA_RC_ICON "${PROJECT_SOURCE_DIR}/resources/icon.ico")
    set(ORVANTA_RC_MANIFEST "${ORVANTA_IDENTITY_DIR}/app.manifest")

    set(script ${CMAKE_BINARY_DIR}/windows-identity/${target}.rc)
    configure_file(${ORVANTA_IDENTITY_DIR}/identity.rc.in ${script} @ONLY)
    target_sources(${target} PRIVATE ${script})
    # configure_file tracks the template; the files it names change the compiled resource too.
    set_property(SOURCE ${script} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
                 ${ORVANTA_RC_ICON} ${ORVANTA_RC_MANIFEST})
    if(MSVC)
        # The linker would add a manifest of its own beside ours.
        target_link_options(${target} PRIVATE /MANIFEST:NO)
    endif()
endfunction()
