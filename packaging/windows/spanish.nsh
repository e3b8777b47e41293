; The installer's own texts, which speak to the user as the program does ("tú"); the pages'
; standard texts are in spanish_pages.nsh and at the end of this file.

LangString WELCOME_TEXT ${LANG_SPANISH} "Este asistente instalará $(^NameDA) ${VERSION} solo para tu usuario; no hacen falta permisos de administrador.$\r$\n$\r$\nSi ya tienes $(^NameDA) instalado, se actualizará y conservarás tus subdominios guardados.$\r$\n$\r$\n$_CLICK"
LangString FINISH_TEXT ${LANG_SPANISH} "$(^NameDA) está instalado. Lo encontrarás en el menú Inicio.$\r$\n$\r$\nPulsa Terminar para cerrar este asistente."
LangString UNINSTALL_CONFIRM_TEXT ${LANG_SPANISH} "Se eliminarán $(^NameDA), su acceso directo del menú Inicio y el inicio automático con Windows. Tus subdominios guardados se conservan por si vuelves a instalarlo."
LangString RUNNING_TEXT ${LANG_SPANISH} "$(^NameDA) se está ejecutando. Ciérralo (si está en la bandeja del sistema, elige «Salir» en el menú de su icono) y pulsa Reintentar."
LangString RUNNING_ABORTED ${LANG_SPANISH} "$(^NameDA) sigue abierto; no se ha cambiado nada."
LangString UNINSTALL_INCOMPLETE ${LANG_SPANISH} "Algunos archivos de $(^NameDA) están en uso y no se han podido eliminar. Cierra los programas que los usen y vuelve a desinstalar."

; NSIS's own texts of the same pages (its Spanish.nlf says "Presione…", "Seleccione…").
LangString ^ClickNext ${LANG_SPANISH} "Pulsa Siguiente para continuar."
LangString ^ClickInstall ${LANG_SPANISH} "Pulsa Instalar para empezar."
LangString ^ClickUninstall ${LANG_SPANISH} "Pulsa Desinstalar para empezar."
LangString ^DirText ${LANG_SPANISH} "$(^NameDA) se instalará en esta carpeta. Para elegir otra, pulsa Examinar. $_CLICK"
LangString ^DirSubText ${LANG_SPANISH} "Carpeta de destino"
LangString ^DirBrowseText ${LANG_SPANISH} "Elige la carpeta donde instalar $(^NameDA):"
LangString ^FileError ${LANG_SPANISH} "No se puede escribir el archivo:$\r$\n$\t$\"$0$\"$\r$\nPulsa Anular para detener la instalación, Reintentar para volver a intentarlo u Omitir para saltarte este archivo."
LangString ^FileError_NoIgnore ${LANG_SPANISH} "No se puede escribir el archivo:$\r$\n$\t$\"$0$\"$\r$\nPulsa Reintentar para volver a intentarlo o Cancelar para detener la instalación."
