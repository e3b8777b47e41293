// Tells when the keyring may now give tokens it would not give before: a Secret Service took
// its name on the session bus (a password manager that starts after the program, a keyring
// daemon restarted), or one of its collections was unlocked or changed. The signal only says
// "worth asking again"; whoever listens asks without prompting. The platform's watches are the
// desktop's (views/keyring_watch.h); this one never signals by itself.
#pragma once

#include <QObject>

namespace orvanta {

class KeyringWatch : public QObject {
    Q_OBJECT

  public:
    explicit KeyringWatch(QObject* parent = nullptr) : QObject(parent) {}

  signals:
    void changed();
};

}  // namespace orvanta
