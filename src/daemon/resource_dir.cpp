/*
 * Derives the resource folder from where the executable lies, so the working directory does not
 * matter.
 */
#include "daemon/resource_dir.h"

#include <QCoreApplication>
#include <QDir>

namespace orvanta {

std::filesystem::path daemon_resource_dir() {
    const QDir exe_dir(QCoreApplication::applicationDirPath());
#ifdef _WIN32
    const QString dir = exe_dir.absolutePath();
#else
    // cleanPath folds the ".." as text: /usr/bin leads to /usr/share/orvanta-sync.
    const QString dir =
        QDir::cleanPath(exe_dir.absoluteFilePath(QStringLiteral("../share/orvanta-sync")));
#endif
    return std::filesystem::path(dir.toStdWString());
}

}  // namespace orvanta
