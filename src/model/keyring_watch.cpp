// The watches that signal are the desktop's (views/keyring_watch_dbus.cpp); this file gives the
// interface its meta-object.
#include "model/keyring_watch.h"
