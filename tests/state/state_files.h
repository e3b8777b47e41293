// Files for the state tests: fixtures, raw reads and writes, a configuration location below a
// temporary directory.
#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "state/subdomain_store.h"

namespace orvanta::testing {

inline QByteArray read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return QByteArray::fromStdString(
        std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

// Creates the missing parent directories too.
inline void write_bytes(const std::filesystem::path& path, const QByteArray& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
}

// An expected file as the writer of this platform puts it.
inline QByteArray fixture(const QString& name) {
    QByteArray bytes = read_bytes(std::filesystem::path(STATE_FIXTURES) / name.toStdString());
#ifdef Q_OS_WIN
    bytes.replace("\n", "\r\n");
#endif
    return bytes;
}

inline ConfigLocation location_below(const QString& base) {
    ConfigLocation where;
    where.dir = std::filesystem::path(base.toStdString()) / "orvanta";
    where.path = where.dir / "config.json";
    return where;
}

}  // namespace orvanta::testing
