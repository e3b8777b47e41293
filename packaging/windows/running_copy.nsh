; A running copy keeps its executable and DLLs open: overwriting them would fail half-way, and
; removing them would leave a half-empty folder. Windows refuses to open the executable of a
; running program for writing, which tells exactly whether the copy in $INSTDIR is running,
; whatever its window shows (it may be hidden in the tray). Nothing has been touched when the
; user gives up; a silent run gives up at once (exit code 2).

!macro ORVANTA_WAIT_UNTIL_CLOSED prefix
Function ${prefix}wait_until_closed
    retry:
    IfFileExists "$INSTDIR\${EXE_NAME}" 0 closed
    ClearErrors
    FileOpen $0 "$INSTDIR\${EXE_NAME}" a
    IfErrors running
    FileClose $0
    Goto closed
    running:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(RUNNING_TEXT)" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Abort "$(RUNNING_ABORTED)"
    closed:
FunctionEnd
!macroend
