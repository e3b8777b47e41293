# What a Windows installation holds beside orvanta-sync.exe, so that `cmake --install` makes a
# folder that runs on a Windows machine with nothing else installed: the Qt libraries and the
# plugins the program loads, the Spanish toolkit texts, libcurl (Schannel) and the mingw runtime.
# Included from src/app/CMakeLists.txt on Windows builds only.

set(ORVANTA_QT_MODULES Core Gui Widgets Network)
foreach(module IN LISTS ORVANTA_QT_MODULES)
    install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>
        DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
# The program reads its own icon.ico itself; the ICO image plugin reads an icon file that it
# leaves aside (palette images, transparency only in the mask).
install(FILES $<TARGET_FILE:Qt6::QICOPlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/imageformats)
if(TARGET Qt6::QWindowsVistaStylePlugin)
    install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>
            DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
endif()
install(FILES $<TARGET_FILE:CURL::libcurl> DESTINATION ${CMAKE_INSTALL_BINDIR})

# The Spanish texts of the toolkit's own dialogs and menus; the program looks for them in
# translations/ of its resource directory.
find_file(ORVANTA_QTBASE_ES qtbase_es.qm
          PATHS ${ORVANTA_WINDOWS_SDK}/translations /usr/share/qt6/translations NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT ORVANTA_QTBASE_ES)
    message(FATAL_ERROR "qtbase_es.qm not found (Debian package qt6-translations-l10n)")
endif()
install(FILES ${ORVANTA_QTBASE_ES} DESTINATION ${ORVANTA_RESOURCE_INSTALL_DIR}/translations)

# The compiler's runtime, which the Qt libraries link dynamically as well.
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT EXISTS "${runtime_path}")
        message(FATAL_ERROR "mingw runtime ${runtime} not found")
    endif()
    install(FILES ${runtime_path} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
