// DPAPI answers at once and never changes its mind: nothing to watch.
#include "views/keyring_watch.h"

namespace orvanta {

KeyringWatch* make_keyring_watch(QObject* parent) {
    return new KeyringWatch(parent);
}

}  // namespace orvanta
