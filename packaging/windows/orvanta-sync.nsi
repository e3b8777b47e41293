; The Windows installer of Orvanta sync: a per-user installation under
; %LOCALAPPDATA%\Programs that needs no administrator rights, a Start-menu shortcut, an entry in
; "Apps & features" and an uninstaller that leaves the user's settings (%APPDATA%\orvanta) alone.
;
; Built by the `installer` target (cmake/WindowsInstaller.cmake), which stages the deployed
; program folder and passes:
;   VERSION     the program version, e.g. 1.2.0
;   STAGING_DIR the folder to package, as `cmake --install` made it
;   FILE_LIST   an include that defines ORVANTA_REMOVE_FILES for that folder (file-list.cmake)
;   OUTFILE     the installer to write
;   ICON_FILE   the program's icon.ico

Unicode true
; Only 64-bit programs run on the Wine of our build machines, and the program itself is 64-bit.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION | STAGING_DIR | FILE_LIST | OUTFILE | ICON_FILE
    !error "VERSION, STAGING_DIR, FILE_LIST, OUTFILE and ICON_FILE must be defined (/D…)"
!endif

!define PRODUCT_NAME "Orvanta sync"
!define PUBLISHER "Orvanta"
!define EXE_NAME "orvanta-sync.exe"
!define UNINSTALLER_NAME "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvantaSync"
; The value the program's "Iniciar automáticamente con Windows" switch writes.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "OrvantaSync"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; A reinstallation goes where the previous one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${PRODUCT_NAME} ${VERSION}"

!addincludedir "${__FILEDIR__}"
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "${FILE_LIST}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "Instalación de ${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "$(WELCOME_TEXT)"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$(FINISH_TEXT)"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(UNINSTALL_CONFIRM_TEXT)"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!include "spanish_pages.nsh"
!insertmacro MUI_LANGUAGE "Spanish"
!include "spanish.nsh"
!include "running_copy.nsh"
!include "uninstall_in_place.nsh"

!insertmacro ORVANTA_WAIT_UNTIL_CLOSED ""
!insertmacro ORVANTA_WAIT_UNTIL_CLOSED "un."

Section "-${PRODUCT_NAME}"
    Call wait_until_closed
    SetOutPath "$INSTDIR"
    File /r "${STAGING_DIR}/*"
    WriteUninstaller "$INSTDIR\${UNINSTALLER_NAME}"

    ; The shortcut starts the program in its own folder, where its DLLs and data files are.
    CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${EXE_NAME}" "" \
        "$INSTDIR\icon.ico" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\icon.ico"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_NAME}"'
    ; In place (`_?=`, last and unquoted even with spaces), so that whoever runs it waits for the
    ; work and reads its exit code (uninstall_in_place.nsh).
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" \
        '"$INSTDIR\${UNINSTALLER_NAME}" /S _?=$INSTDIR'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes exactly what the installer put in the folder, so that anything else found there
; survives, and never looks into %APPDATA%\orvanta: the saved subdomains and their protected
; tokens outlive the program.
Section "Uninstall"
    Call un.wait_until_closed
    ClearErrors
    !insertmacro ORVANTA_REMOVE_FILES
    ; A file still in use: the uninstaller, the shortcut and the entry stay, so that the
    ; uninstall can be run again, and the exit code says it failed.
    IfErrors 0 removed
    SetErrorLevel 2
    Abort "$(UNINSTALL_INCOMPLETE)"
    removed:
    Call un.remove_uninstaller
    !insertmacro ORVANTA_REMOVE_FOLDERS
    RMDir "$INSTDIR"

    Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
