// The icon file reader: the program's own icon gives exactly the images the toolkit's plugin
// gives, broken files give nothing and crash nothing, and what the reader leaves to the plugin
// still becomes an icon.
#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "app/icon_file.h"

namespace orvanta {
namespace {

void put16(QByteArray& out, quint16 value) {
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 2);
}

void put32(QByteArray& out, quint32 value) {
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

// A bitmap entry of `side` × `side` pixels of `bits` bits, every pixel (B, G, R, alpha) and an
// all-clear mask.
QByteArray bitmap_entry(int side, quint16 bits, uchar alpha) {
    QByteArray out;
    put32(out, 40);
    put32(out, side);
    put32(out, 2 * side);
    put16(out, 1);
    put16(out, bits);
    for (int i = 0; i < 6; ++i) put32(out, 0);
    const int bytes_per_pixel = bits / 8;
    for (int pixel = 0; pixel < side * side; ++pixel) {
        const char bgra[4] = {10, 20, 30, static_cast<char>(alpha)};
        out.append(bgra, bytes_per_pixel);
    }
    out.append(QByteArray(4 * side, '\0'));  // the mask, rows padded to 32 bits
    return out;
}

// A PNG entry: `image` as the toolkit writes it.
QByteArray png_entry(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return out;
}

// A 16-bit image with every degree of transparency and colours that 8 bits cannot hold.
QImage deep_image(int side) {
    QImage image(side, side, QImage::Format_RGBA64);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            image.setPixelColor(
                x, y,
                QColor::fromRgba64(quint16(x * 4111 + 7), quint16(y * 2999),
                                   quint16((x + y) * 1013), quint16((x * side + y) * 257 + 3)));
        }
    }
    return image;
}

// An icon file of `entries` (each `side` × `side`), their data placed after the directory.
QByteArray ico_file(const QList<QByteArray>& entries, int side) {
    QByteArray out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<quint16>(entries.size()));
    quint32 offset = 6 + 16 * entries.size();
    for (const QByteArray& entry : entries) {
        out.append(static_cast<char>(side));
        out.append(static_cast<char>(side));
        out.append(2, '\0');
        put16(out, 1);
        put16(out, 32);
        put32(out, entry.size());
        put32(out, offset);
        offset += entry.size();
    }
    for (const QByteArray& entry : entries) out += entry;
    return out;
}

QString written(const QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("icon.ico"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        return {};
    }
    return path;
}

}  // namespace

class TestIconFile : public QObject {
    Q_OBJECT

  private slots:
    void reads_the_program_icon_as_the_toolkit_does() {
        const QString path = QStringLiteral(ORVANTA_ICON_PATH);
        const QList<QImage> mine = read_ico_images(path);
        QImageReader reader(path, "ico");
        QList<QImage> theirs;
        do {
            const QImage image = reader.read();
            if (image.isNull()) break;
            theirs.append(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        } while (reader.jumpToNextImage());
        QVERIFY(theirs.size() > 1);
        QCOMPARE(mine.size(), theirs.size());
        for (qsizetype i = 0; i < mine.size(); ++i) {
            QCOMPARE(mine[i].convertToFormat(QImage::Format_ARGB32_Premultiplied), theirs[i]);
        }
        QCOMPARE(first_icon_image(path).convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 theirs.first());
        const QIcon icon = icon_from_file(path);
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes().size(), theirs.size());
    }

    // The window icon is read at every start, before the first frame: the program's icon holds
    // only bitmaps, which need no PNG decoder (packaging/icons/uncompress-ico).
    void the_program_icon_holds_only_bitmaps() {
        QFile file(QStringLiteral(ORVANTA_ICON_PATH));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        QVERIFY(data.size() >= 6);
        const int count = qFromLittleEndian<quint16>(data.constData() + 4);
        QVERIFY(count > 1);
        QVERIFY(data.size() >= 6 + 16 * count);
        for (int index = 0; index < count; ++index) {
            const quint32 offset =
                qFromLittleEndian<quint32>(data.constData() + 6 + 16 * index + 12);
            QVERIFY(offset + 4 <= quint32(data.size()));
            QCOMPARE(qFromLittleEndian<quint32>(data.constData() + offset), quint32(40));
        }
    }

    // PNG images, 8- and 16-bit, read as the toolkit reads them.
    void reads_png_entries_data() {
        QTest::addColumn<QImage>("image");
        QTest::newRow("8-bit") << deep_image(16).convertToFormat(QImage::Format_ARGB32);
        QTest::newRow("16-bit") << deep_image(16);
    }

    void reads_png_entries() {
        QFETCH(QImage, image);
        QTemporaryDir dir;
        const QByteArray png = png_entry(image);
        const QString path = written(dir, ico_file({png, bitmap_entry(16, 32, 200)}, 16));
        const QList<QImage> images = read_ico_images(path);
        QCOMPARE(images.size(), 2);
        QImage theirs;
        QVERIFY(theirs.loadFromData(png, "png"));
        QCOMPARE(images[0].convertToFormat(QImage::Format_ARGB32),
                 theirs.convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(images[1].pixel(0, 0), qRgba(30, 20, 10, 200));
    }

    void reads_a_bitmap_with_alpha() {
        QTemporaryDir dir;
        const QString path = written(dir, ico_file({bitmap_entry(4, 32, 200)}, 4));
        const QList<QImage> images = read_ico_images(path);
        QCOMPARE(images.size(), 1);
        QCOMPARE(images[0].size(), QSize(4, 4));
        QCOMPARE(images[0].pixel(3, 0), qRgba(30, 20, 10, 200));
    }

    void broken_files_give_nothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = ico_file({bitmap_entry(4, 32, 255)}, 4);
        QByteArray wrong_type = good;
        wrong_type[2] = 2;  // a cursor file
        QByteArray beyond_end = good;
        beyond_end[6 + 12] = char(0x7f);  // the entry's offset points past the file
        QByteArray too_many = good;
        too_many[4] = 9;  // more entries than the directory holds
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("not an icon at all");
        QTest::newRow("cursor type") << wrong_type;
        QTest::newRow("offset past the end") << beyond_end;
        QTest::newRow("entries past the end") << too_many;
        QTest::newRow("cut in the pixels") << good.left(good.size() - 40);
        QTest::newRow("no entries") << ico_file({}, 4);
        QTest::newRow("broken PNG") << ico_file({QByteArray("\x89PNG\r\n\x1a\nrest", 12)}, 4);
    }

    // What the toolkit's plugin then makes of them is its own affair.
    void broken_files_give_nothing() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = written(dir, bytes);
        QVERIFY(!path.isEmpty());
        QVERIFY(read_ico_images(path).isEmpty());
    }

    void a_missing_file_gives_nothing() {
        const QString path = QStringLiteral("/nonexistent/orvanta/icon.ico");
        QVERIFY(read_ico_images(path).isEmpty());
        QVERIFY(icon_from_file(path).isNull());
        QVERIFY(first_icon_image(path).isNull());
    }

    // A 24-bit bitmap, or a 32-bit one with its transparency only in the mask, is the toolkit's
    // to read: still an icon.
    void leaves_other_bitmaps_to_the_toolkit_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("24-bit") << bitmap_entry(4, 24, 0);
        QTest::newRow("32-bit without alpha") << bitmap_entry(4, 32, 0);
    }

    void leaves_other_bitmaps_to_the_toolkit() {
        QFETCH(QByteArray, entry);
        QTemporaryDir dir;
        const QString path = written(dir, ico_file({entry}, 4));
        QVERIFY(read_ico_images(path).isEmpty());
        QVERIFY(!icon_from_file(path).isNull());
        QCOMPARE(first_icon_image(path).size(), QSize(4, 4));
    }
};

}  // namespace orvanta

QTEST_MAIN(orvanta::TestIconFile)
#include "test_icon_file.moc"
