// Where the program's data files (icon.ico, google_client.json, translations) are: beside the
// executable on Windows, <prefix>/share/orvanta-sync for <prefix>/bin/orvanta-sync elsewhere.
// The build tree is laid out the same way (bin/ and share/orvanta-sync/ under the build
// directory), so one rule serves a build and an installed copy.
#pragma once

#include <QString>

namespace orvanta {

QString resource_dir();
QString resource_file(const QString& name);

}  // namespace orvanta
