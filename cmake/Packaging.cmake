# The Linux installation beyond the program and its resource directory: the desktop entry, the
# hicolor icons, the AppStream metadata, the manual page and the package documents; and the
# Debian package that CPack makes from all that `cmake --install` puts in place:
#   cpack --config build/dev/CPackConfig.cmake      -> orvanta-sync_<version>_<arch>.deb
# Windows has an installer of its own.
if(WIN32)
    return()
endif()

# Chosen by whoever ships a build, like ORVANTA_BASE_URL; the defaults are reserved placeholders.
set(ORVANTA_HOMEPAGE_URL "https://orvanta.invalid" CACHE STRING
    "Homepage named by the package and the AppStream metadata, which also expects the README screenshots under <homepage>/screenshots/")
set(ORVANTA_PACKAGE_MAINTAINER "Orvanta sync maintainers <packaging@orvanta.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
# The AppStream component id, reverse-DNS of the homepage's placeholder domain. Software centres
# track a program by it, so it never changes once a release has shipped.
set(ORVANTA_APPSTREAM_ID invalid.orvanta.sync)

set(orvanta_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(orvanta_packaging_out ${PROJECT_BINARY_DIR}/packaging)

install(FILES ${orvanta_packaging}/orvanta-sync.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${orvanta_packaging}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        FILES_MATCHING PATTERN "*.png")

configure_file(${orvanta_packaging}/orvanta-sync.metainfo.xml.in
               ${orvanta_packaging_out}/${ORVANTA_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${orvanta_packaging_out}/${ORVANTA_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian wants the manual page and the changelog compressed, without a time stamp so that the
# same sources give the same package.
find_program(ORVANTA_GZIP gzip REQUIRED)
function(orvanta_gzipped source target)
    add_custom_command(OUTPUT ${target}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${target}.plain
        COMMAND ${CMAKE_COMMAND} -E rm -f ${target}
        COMMAND ${ORVANTA_GZIP} -9n ${target}.plain
        COMMAND ${CMAKE_COMMAND} -E rename ${target}.plain.gz ${target}
        DEPENDS ${source}
        VERBATIM)
endfunction()
orvanta_gzipped(${orvanta_packaging}/orvanta-sync.1 ${orvanta_packaging_out}/orvanta-sync.1.gz)
orvanta_gzipped(${orvanta_packaging}/debian/changelog ${orvanta_packaging_out}/changelog.gz)
orvanta_gzipped(${orvanta_packaging}/orvanta-syncd.8 ${orvanta_packaging_out}/orvanta-syncd.8.gz)
add_custom_target(orvanta_packaging_files ALL
    DEPENDS ${orvanta_packaging_out}/orvanta-sync.1.gz ${orvanta_packaging_out}/changelog.gz
            ${orvanta_packaging_out}/orvanta-syncd.8.gz)
install(FILES ${orvanta_packaging_out}/orvanta-sync.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The headless service: its manual page and its systemd unit, which the package does not enable.
# The unit goes to /usr/lib/systemd/system, which on Debian 12's merged /usr is /lib/systemd/system
# itself, and keeps the whole package below /usr.
install(FILES ${orvanta_packaging_out}/orvanta-syncd.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${orvanta_packaging}/systemd/orvanta-syncd.service DESTINATION lib/systemd/system)
install(FILES ${orvanta_packaging_out}/changelog.gz ${orvanta_packaging}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvanta-sync)

# --- the Debian package ---------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta-sync)
set(CPACK_PACKAGE_VENDOR "The Orvanta sync developers")
set(CPACK_PACKAGE_CONTACT "${ORVANTA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${ORVANTA_HOMEPAGE_URL}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps Orvanta dynamic-DNS subdomains up to date (desktop and service)")
set(CPACK_PACKAGE_DESCRIPTION
"Orvanta sync keeps the DNS records of the Orvanta subdomains you choose
pointed at this computer's public address: every enabled subdomain is
updated at once and then every five minutes, also while the window is
hidden in the system tray. Sign in with an Orvanta account (user name and
password, or Google through the browser), pick the subdomains, and follow
each one's latest result in the dashboard. The program's texts are in
Spanish.

orvanta-syncd, in the same package, does the same as a system service
from boot on, before anyone signs in (a systemd unit, not enabled by
default).

En español: mantiene actualizados tus subdominios de Orvanta con la
dirección IP pública de este equipo.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Needed at run time but not linked: the toolkit's Spanish texts (the "Sí" and "No" of every
# question the program asks) and the certificate authorities that every HTTPS call is checked
# against. The update tokens live in a Secret Service, which a desktop normally runs already.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | libkf5wallet-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
