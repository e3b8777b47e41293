; The installer's own texts. The pages' standard texts come from NSIS's Spanish language file;
; these speak to the user as the program does.

LangString WELCOME_TEXT ${LANG_SPANISH} "Este asistente instalará $(^NameDA) ${VERSION} solo para tu usuario; no hacen falta permisos de administrador.$\r$\n$\r$\nSi ya tienes $(^NameDA) instalado, se actualizará y conservarás tus subdominios guardados.$\r$\n$\r$\n$_CLICK"
LangString FINISH_TEXT ${LANG_SPANISH} "$(^NameDA) está instalado. Lo encontrarás en el menú Inicio.$\r$\n$\r$\nPulsa Terminar para cerrar este asistente."
LangString UNINSTALL_CONFIRM_TEXT ${LANG_SPANISH} "Se eliminarán $(^NameDA), su acceso directo del menú Inicio y el inicio automático con Windows. Tus subdominios guardados se conservan por si vuelves a instalarlo."
LangString RUNNING_TEXT ${LANG_SPANISH} "$(^NameDA) se está ejecutando. Ciérralo (si está en la bandeja del sistema, elige «Salir» en el menú de su icono) y pulsa Reintentar."
LangString RUNNING_ABORTED ${LANG_SPANISH} "$(^NameDA) sigue abierto; no se ha cambiado nada."
