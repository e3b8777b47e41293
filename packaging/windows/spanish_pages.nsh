; The standard texts of the pages the installer and the uninstaller show, where NSIS's Spanish
; language file speaks to the user as "usted": here they say "tú", as the program does. Included
; before MUI_LANGUAGE, whose language file keeps a text only when none is defined yet.

!define MUI_TEXT_WELCOME_INFO_TITLE "Te damos la bienvenida a la instalación de $(^NameDA)"
!define MUI_TEXT_WELCOME_INFO_TEXT "$(WELCOME_TEXT)"

!define MUI_TEXT_DIRECTORY_TITLE "Carpeta de instalación"
!define MUI_TEXT_DIRECTORY_SUBTITLE "¿En qué carpeta quieres instalar $(^NameDA)?"

!define MUI_TEXT_INSTALLING_SUBTITLE "Espera mientras se instala $(^NameDA)…"
!define MUI_TEXT_FINISH_TITLE "Instalación completada"
!define MUI_TEXT_FINISH_SUBTITLE "La instalación ha terminado correctamente."
!define MUI_TEXT_ABORT_TITLE "Instalación cancelada"
!define MUI_TEXT_ABORT_SUBTITLE "La instalación no ha terminado."

!define MUI_TEXT_FINISH_INFO_TITLE "Ya puedes usar $(^NameDA)"
!define MUI_TEXT_FINISH_INFO_TEXT "$(FINISH_TEXT)"
!define MUI_TEXT_FINISH_INFO_REBOOT "Hay que reiniciar el equipo para terminar de instalar $(^NameDA). ¿Quieres reiniciarlo ahora?"
!define MUI_TEXT_FINISH_REBOOTLATER "Lo reiniciaré más tarde"
!define MUI_TEXT_FINISH_RUN "&Abrir $(^NameDA)"

!define MUI_UNTEXT_CONFIRM_SUBTITLE "$(^NameDA) se quitará de este equipo."
!define MUI_UNTEXT_UNINSTALLING_SUBTITLE "Espera mientras se desinstala $(^NameDA)…"
!define MUI_UNTEXT_FINISH_TITLE "Desinstalación completada"
!define MUI_UNTEXT_FINISH_SUBTITLE "La desinstalación ha terminado correctamente."
!define MUI_UNTEXT_ABORT_TITLE "Desinstalación cancelada"
!define MUI_UNTEXT_ABORT_SUBTITLE "La desinstalación no ha terminado."

!define MUI_TEXT_ABORTWARNING "¿Seguro que quieres salir de la instalación de $(^Name)?"
!define MUI_UNTEXT_ABORTWARNING "¿Seguro que quieres salir de la desinstalación de $(^Name)?"
