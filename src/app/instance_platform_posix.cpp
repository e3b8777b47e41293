#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include "app/instance_platform.h"

namespace orvanta::instance_platform {

namespace {

// sun_path holds 108 bytes on Linux, fewer elsewhere; the longest name put in the folder.
constexpr int MAX_SOCKET_PATH = 100;
constexpr int LONGEST_NAME = 40;

bool fits_a_socket(const QString& folder) {
    return QFile::encodeName(folder).size() + 1 + LONGEST_NAME < MAX_SOCKET_PATH;
}

// A real folder (not a link to one) of this user's that nobody else may enter or write to.
bool is_private_folder(const QString& folder, bool exact_mode) {
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
    return exact_mode ? (info.st_mode & 077) == 0 : (info.st_mode & 022) == 0;
}

QString runtime_folder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime)) return {};
    // A runtime folder of another user (an environment kept across `su`) is not this one's.
    if (!is_private_folder(runtime, false) || !fits_a_socket(runtime)) return {};
    return QDir::cleanPath(runtime);
}

// Made with mode 0700 when missing, and closed again when it is this user's but was opened up;
// one that someone else made first (or a link) is not used.
QString temporary_folder() {
    QString folder =
        QDir(QDir::tempPath())
            .filePath(QStringLiteral("orvanta-sync-%1").arg(static_cast<qulonglong>(::getuid())));
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && (info.st_mode & 077) != 0) {
        ::chmod(path.constData(), 0700);
    }
    if (!is_private_folder(folder, true) || !fits_a_socket(folder)) return {};
    return folder;
}

}  // namespace

QString private_folder() {
    const QString runtime = runtime_folder();
    return runtime.isEmpty() ? temporary_folder() : runtime;
}

QByteArray user_key() {
    return QByteArray::number(static_cast<qulonglong>(::getuid()));
}

QString lock_host_name() {
    return QSysInfo::machineHostName();
}

QString socket_name(const QString& folder, const QString& base) {
    return folder.isEmpty() ? base : QDir(folder).filePath(base);
}

QString how_to_end_a_stuck_copy() {
    return QStringLiteral(
        "Ciérralo desde el monitor del sistema o vuelve a intentarlo en unos "
        "segundos.");
}

}  // namespace orvanta::instance_platform
