// Prints the resource directory the program would use from where this probe stands, and whether
// the icon is there. test_resource_dir.sh places it beside a built and an installed orvanta-sync.
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "app/resource_dir.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString icon = orvanta::resource_file(QStringLiteral("icon.ico"));
    std::printf("%s\n", qPrintable(orvanta::resource_dir()));
    return QFile::exists(icon) ? 0 : 1;
}
