// The platform's keyring watch (keyring_watch_dbus.cpp, keyring_watch_none.cpp), which the
// desktop's token rounds listen to (RecoveringTokens, views/desktop_services.h).
#pragma once

#include <QObject>

#include "model/keyring_watch.h"

namespace orvanta {

// A child of `parent`. Where the vault never waits for the user (DPAPI) or there is no session
// bus, it never signals.
KeyringWatch* make_keyring_watch(QObject* parent);

}  // namespace orvanta
