// The program's icon file (.ico), read without the toolkit's image plugins: asking them makes
// the toolkit load several of them (and a JPEG library) at every start, for one file whose
// images are all either PNG, which the toolkit reads itself, or 32-bit bitmaps.
#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>

namespace orvanta {

// Every image of the .ico file at `path`, in the file's order. Empty when the file cannot be
// read or is not an icon file, and also when it holds an image that this reader leaves to the
// toolkit (palette bitmaps, bitmaps whose transparency is only in the 1-bit mask).
QList<QImage> read_ico_images(const QString& path);

// The images of the file as one icon: read here, or by the toolkit's plugin when this reader
// leaves the file to it. A null icon when neither can read it.
QIcon icon_from_file(const QString& path);

// The first image of the file, read as icon_from_file does; a null image when none can be read.
QImage first_icon_image(const QString& path);

}  // namespace orvanta
