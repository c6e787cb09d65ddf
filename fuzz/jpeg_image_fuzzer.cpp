// The picture loader: any bytes as a JPEG file. A picture comes back whole
// and within the size limit, or not at all, with a reason.
#include "fuzz_check.h"
#include "ui/jpeg_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString error;
    const QImage image = clipvane::DecodeJpeg(bytes, &error);
    if (image.isNull()) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(image.format() == QImage::Format_RGB32);
    FUZZ_CHECK(image.width() > 0 && image.width() <= clipvane::kMaxJpegSide);
    FUZZ_CHECK(image.height() > 0 && image.height() <= clipvane::kMaxJpegSide);
    // A picture that decodes encodes again.
    if (image.width() * image.height() <= 256 * 256)
        FUZZ_CHECK(!clipvane::EncodeJpeg(image, 75).isEmpty());
    return 0;
}
