#pragma once
// JPEG pictures through libjpeg(-turbo): decoding for the windows' pictures
// and encoding for the tool that draws them. A corrupt or truncated file gives
// a null image and a reason, never a crash. Reentrant: no shared state.

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace clipvane {

// Pictures larger than this in either direction are refused before decoding.
inline constexpr int kMaxJpegSide = 8192;

// Decodes JPEG bytes into an RGB32 image; a null image (and `error`) on failure.
QImage DecodeJpeg(const QByteArray& data, QString* error = nullptr);
QImage LoadJpegFile(const QString& path, QString* error = nullptr);
// Encodes `image` as baseline JPEG of the given quality (1..100); empty on failure.
QByteArray EncodeJpeg(const QImage& image, int quality = 90, QString* error = nullptr);

// One of the program's own pictures (":/pictures/<name>.jpg" in the resources);
// a null pixmap when the picture cannot be decoded.
QPixmap JpegPicture(const QString& name);

} // namespace clipvane
