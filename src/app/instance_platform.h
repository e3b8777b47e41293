// What the one-copy guard (single_instance.h) needs from each system: a folder private to this
// user where its lock can always be made, who the user is, what the local socket is called, and
// how a user ends a copy that hangs (instance_platform_posix.cpp, instance_platform_win.cpp).
#pragma once

#include <QByteArray>
#include <QString>

namespace orvanta::instance_platform {

// The folder for the lock file (and, where local sockets are files, the socket): writable by
// this user whatever the configuration folder allows, and by nobody else. Linux: the runtime
// folder ($XDG_RUNTIME_DIR) when it is this user's, else a 0700 folder of this user's under the
// temporary directory. Windows: %LOCALAPPDATA%\Orvanta. Empty when no such folder can be had.
QString private_folder();

// This user, as a part of the key that names the lock and the socket.
QByteArray user_key();

// This machine's name as QLockFile writes it into a lock.
QString lock_host_name();

// The local socket's name for `base` (a plain file name): a path in `folder` where sockets are
// files, a pipe name where they are not.
QString socket_name(const QString& folder, const QString& base);

// The last part of the notice shown when a running copy does not answer: how to end it.
QString how_to_end_a_stuck_copy();

}  // namespace orvanta::instance_platform
