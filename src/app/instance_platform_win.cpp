#include <QDir>
#include <QStandardPaths>

#include "app/instance_platform.h"

namespace orvanta::instance_platform {

namespace {

// Every Windows user has a local application-data folder, never roamed to other machines (a lock
// names a process of this one). The variable first, as the configuration reads %APPDATA%.
QString local_app_data() {
    const QString variable = qEnvironmentVariable("LOCALAPPDATA");
    if (!variable.isEmpty() && QDir::isAbsolutePath(variable)) return variable;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

}  // namespace

QString private_folder() {
    const QString base = local_app_data();
    if (base.isEmpty()) return {};
    // The profile's folders are readable by their user (and the system) only, and so is
    // whatever is made inside them.
    const QString folder = QDir(base).filePath(QStringLiteral("Orvanta"));
    return QDir().mkpath(folder) ? QDir::cleanPath(folder) : QString();
}

QByteArray user_key() {
    return (qEnvironmentVariable("USERDOMAIN") + u'\\' + qEnvironmentVariable("USERNAME")).toUtf8();
}

// QLockFile takes the name Windows sets in the environment, which needs no name resolution
// (and is in capitals, unlike QSysInfo's).
QString lock_host_name() {
    return qEnvironmentVariable("COMPUTERNAME");
}

// Qt puts a pipe name under \\.\pipe\, which has no folders.
QString socket_name(const QString& /*folder*/, const QString& base) {
    return base;
}

QString how_to_end_a_stuck_copy() {
    return QStringLiteral(
        "Ciérralo desde el administrador de tareas o vuelve a intentarlo en "
        "unos segundos.");
}

}  // namespace orvanta::instance_platform
