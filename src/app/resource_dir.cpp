/*
 * Builds paths from the executable's own folder, not the working directory, so the application
 * object must exist before either function is called.
 */
#include "app/resource_dir.h"

#include <QCoreApplication>
#include <QDir>

namespace orvanta {

QString resource_dir() {
    const QDir exe_dir(QCoreApplication::applicationDirPath());
#ifdef _WIN32
    return exe_dir.absolutePath();
#else
    return QDir::cleanPath(exe_dir.absoluteFilePath(QStringLiteral("../share/orvanta-sync")));
#endif
}

QString resource_file(const QString& name) {
    return QDir(resource_dir()).absoluteFilePath(name);
}

}  // namespace orvanta
