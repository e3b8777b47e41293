#include "app/icon_file.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>
#include <cstdint>

namespace orvanta {
namespace {

// The header of an icon file and of each directory entry; the bitmap's own header.
constexpr qsizetype ICONDIR_SIZE = 6;
constexpr qsizetype ENTRY_SIZE = 16;
constexpr qsizetype BITMAP_HEADER_SIZE = 40;
// An icon file that size is far beyond any real one; reading stops there.
constexpr qint64 MAX_FILE_SIZE = 16 * 1024 * 1024;
constexpr int MAX_SIDE = 1024;
const QByteArray PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

quint16 u16_at(const QByteArray& data, qsizetype at) {
    return qFromLittleEndian<quint16>(data.constData() + at);
}

quint32 u32_at(const QByteArray& data, qsizetype at) {
    return qFromLittleEndian<quint32>(data.constData() + at);
}

// A 32-bit bitmap entry: BGRA rows from the bottom up, then the 1-bit mask, which an image with
// an alpha channel does not need. A null image for anything else.
QImage bitmap_image(const QByteArray& image) {
    if (image.size() < BITMAP_HEADER_SIZE) return {};
    const quint32 header_size = u32_at(image, 0);
    const qint32 width = static_cast<qint32>(u32_at(image, 4));
    const qint32 double_height = static_cast<qint32>(u32_at(image, 8));
    const quint16 bits = u16_at(image, 14);
    const quint32 compression = u32_at(image, 16);
    if (header_size != BITMAP_HEADER_SIZE || bits != 32 || compression != 0) return {};
    if (width <= 0 || width > MAX_SIDE || double_height <= 0 || double_height % 2 != 0) return {};
    const int height = double_height / 2;
    if (height > MAX_SIDE) return {};
    const qsizetype row_bytes = qsizetype(width) * 4;
    if (image.size() < BITMAP_HEADER_SIZE + row_bytes * height) return {};

    QImage out(width, height, QImage::Format_ARGB32);
    bool any_alpha = false;
    for (int y = 0; y < height; ++y) {
        const auto* source = reinterpret_cast<const uchar*>(image.constData()) +
                             BITMAP_HEADER_SIZE + row_bytes * (height - 1 - y);
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uchar* pixel = source + 4 * x;
            line[x] = qRgba(pixel[2], pixel[1], pixel[0], pixel[3]);
            any_alpha = any_alpha || pixel[3] != 0;
        }
    }
    // Without any alpha the transparency is in the mask: left to the toolkit.
    return any_alpha ? out : QImage();
}

// PNG is built into the toolkit; without format detection no plugin is loaded to be asked
// whether it would rather read the data.
QImage png_image(QByteArray image) {
    QBuffer buffer(&image);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QImage entry_image(const QByteArray& image) {
    if (image.startsWith(PNG_SIGNATURE)) return png_image(image);
    return bitmap_image(image);
}

}  // namespace

QList<QImage> read_ico_images(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_FILE_SIZE) return {};
    const QByteArray data = file.readAll();
    if (data.size() < ICONDIR_SIZE || u16_at(data, 0) != 0 || u16_at(data, 2) != 1) return {};
    const int count = u16_at(data, 4);
    if (count == 0 || data.size() < ICONDIR_SIZE + ENTRY_SIZE * count) return {};

    QList<QImage> images;
    for (int index = 0; index < count; ++index) {
        const qsizetype entry = ICONDIR_SIZE + ENTRY_SIZE * index;
        const quint32 size = u32_at(data, entry + 8);
        const quint32 offset = u32_at(data, entry + 12);
        if (offset > quint32(data.size()) || size > quint32(data.size()) - offset) return {};
        const QImage image = entry_image(data.mid(offset, size));
        if (image.isNull()) return {};
        images.append(image);
    }
    return images;
}

QIcon icon_from_file(const QString& path) {
    const QList<QImage> images = read_ico_images(path);
    if (images.isEmpty()) {
        // Naming the format spares probing every image plugin.
        if (!QImageReader(path, "ico").canRead()) return {};
        return QIcon(path);
    }
    QIcon icon;
    for (const QImage& image : images) icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

QImage first_icon_image(const QString& path) {
    const QList<QImage> images = read_ico_images(path);
    if (!images.isEmpty()) return images.first();
    return QImageReader(path, "ico").read();
}

}  // namespace orvanta
