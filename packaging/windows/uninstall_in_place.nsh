; "Apps & features" and deployment tools start the uninstaller in place (`_?=$INSTDIR` in
; QuietUninstallString), so that the command returns only once the work is done, with the exit
; code that says how it went. Started without `_?=`, NSIS runs a copy from %TEMP% instead and the
; first process ends at once.
;
; In place, the running uninstaller cannot delete its own file (nor, under Wine, move it away).
; It leaves a copy of itself in %TEMP%, as NSIS's own temporary copy would be, started with
; /CLEANUP: that copy deletes uninstall.exe and the folder as soon as the first one has ended.

!define ORVANTA_CLEANUP_OPTION "/CLEANUP"
; How long the copy waits for the uninstaller to end: 150 × 200 ms.
!define ORVANTA_CLEANUP_TRIES 150

Function un.onInit
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "${ORVANTA_CLEANUP_OPTION}" $R1
    IfErrors done
    StrCpy $R2 0
    retry:
    Delete "$INSTDIR\${UNINSTALLER_NAME}"
    IfFileExists "$INSTDIR\${UNINSTALLER_NAME}" 0 removed
    IntOp $R2 $R2 + 1
    IntCmp $R2 ${ORVANTA_CLEANUP_TRIES} removed
    Sleep 200
    Goto retry
    removed:
    RMDir "$INSTDIR"
    Quit
    done:
FunctionEnd

Function un.remove_uninstaller
    ClearErrors
    Delete "$INSTDIR\${UNINSTALLER_NAME}"
    IfErrors 0 done
    GetTempFileName $0
    Delete $0
    StrCpy $0 "$0.exe"
    CopyFiles /SILENT "$EXEPATH" "$0"
    Exec '"$0" /S ${ORVANTA_CLEANUP_OPTION} _?=$INSTDIR'
    done:
    ClearErrors
FunctionEnd
