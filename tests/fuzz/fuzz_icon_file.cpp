// The .ico reader that replaces the toolkit's plugin at start: an installation's icon file is
// read at every start, and a damaged or replaced one must give no icon, never a crash.
#include <QImage>
#include <QString>

#include "app/icon_file.h"
#include "fuzz_support.h"

using orvanta::fuzzing::require;

namespace {

const std::filesystem::path& icon_path() {
    static const orvanta::fuzzing::ScratchDir scratch;
    static const std::filesystem::path path = scratch.path() / "icon.ico";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvanta::fuzzing::write_file(icon_path(), data, size);
    const QString path = QString::fromStdString(icon_path().string());
    for (const QImage& image : orvanta::read_ico_images(path)) {
        require(!image.isNull(), "every image read is a real image");
        require(image.width() > 0 && image.height() > 0, "an image has a size");
        (void)image.pixel(image.width() - 1, image.height() - 1);
    }
    return 0;
}
