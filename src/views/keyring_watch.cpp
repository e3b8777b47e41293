// The watch itself is the platform's (keyring_watch_dbus.cpp, keyring_watch_none.cpp); this file
// gives the interface its meta-object.
#include "views/keyring_watch.h"
