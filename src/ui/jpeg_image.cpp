/*
 * Decodes and encodes JPEG with libjpeg and turns its fatal errors, and any warning while
 * decoding, into a null result with a message. Each public function builds the libjpeg struct and
 * error manager in its own frame and calls a helper that holds the setjmp. OnError formats the
 * message and longjmps back to that helper, which returns false. The caller then destroys the
 * struct whatever the outcome and copies the message into `error`. Encoding collects its output
 * through a fixed 4096-byte buffer that is flushed into a vector.
 */
#include "ui/jpeg_image.h"

#include "ui/style_sheet.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <vector>

namespace clipvane {

namespace {

// libjpeg reports fatal errors by calling error_exit, which must not return:
// we jump back to the caller's frame and turn it into a failure.
struct ErrorManager {
    // Must stay first: libjpeg holds a pointer to pub, and OnError casts it back to the whole
    // record.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    // Written by OnError or by the size and layout checks, and read by the caller after the helper
    // returns.
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings stay quiet but are counted: a truncated or damaged stream shows
// up only as a warning.
void OnMessage(j_common_ptr cinfo, int level) {
    // A level of -1 marks a warning; trace messages (0 and up) are ignored.
    if (level < 0)
        ++cinfo->err->num_warnings;
}

// `error` is optional; null skips the report.
void SetError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// The functions that call setjmp keep no locals with destructors: a longjmp
// would skip them. Buffers live in the caller's frame.
bool DecodeInto(jpeg_decompress_struct& cinfo, ErrorManager& jerr, const QByteArray& data, QImage& image,
                std::vector<unsigned char>& row) {
    // setjmp yields 0 on the way in and 1 when OnError jumps back.
    if (setjmp(jerr.jump))
        return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Checked from the header alone, before any pixel memory is taken; 10000x100 is refused
    // because 10000 > 8192.
    if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
        cinfo.image_width > static_cast<JDIMENSION>(kMaxJpegSide) ||
        cinfo.image_height > static_cast<JDIMENSION>(kMaxJpegSide)) {
        std::snprintf(jerr.message, sizeof jerr.message, "picture size %ux%u out of range", cinfo.image_width,
                      cinfo.image_height);
        return false;
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // A colour layout that does not come out as three samples per pixel is refused rather than
    // misread.
    if (cinfo.output_components != 3) {
        std::snprintf(jerr.message, sizeof jerr.message, "unexpected colour layout");
        return false;
    }
    // RGB32 holds one 0xffRRGGBB word per pixel, so each row of 3-byte samples is repacked with
    // qRgb.
    image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), QImage::Format_RGB32);
    if (image.isNull()) {
        std::snprintf(jerr.message, sizeof jerr.message, "out of memory");
        return false;
    }
    // One row of samples, 3 bytes per pixel: 1920 for a 640-wide picture.
    row.resize(static_cast<std::size_t>(cinfo.output_width) * 3);
    // libjpeg pads a truncated or damaged stream with a warning and goes on;
    // treat that as corrupt rather than show half a picture, and stop at the
    // first one rather than make up the rest of a large picture.
    while (cinfo.output_scanline < cinfo.output_height && cinfo.err->num_warnings == 0) {
        JSAMPROW rows[1] = {row.data()};
        const int y = static_cast<int>(cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, rows, 1);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (JDIMENSION x = 0; x < cinfo.output_width; ++x)
            out[x] = qRgb(row[x * 3], row[x * 3 + 1], row[x * 3 + 2]);
    }
    if (cinfo.err->num_warnings == 0)
        jpeg_finish_decompress(&cinfo);
    if (cinfo.err->num_warnings > 0) {
        std::snprintf(jerr.message, sizeof jerr.message, "corrupt or truncated data");
        return false;
    }
    return true;
}

// pub is first so that cinfo->dest can be cast back to the whole record.
struct MemoryDestination {
    jpeg_destination_mgr pub;
    std::vector<unsigned char>* out;
    unsigned char buffer[4096];
};

void InitDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
}

boolean EmptyBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    // libjpeg calls this only when the buffer is full, so all 4096 bytes are appended regardless
    // of free_in_buffer.
    d->out->insert(d->out->end(), d->buffer, d->buffer + sizeof d->buffer);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    // Only the used part is appended: 4096 minus what is still free.
    d->out->insert(d->out->end(), d->buffer, d->buffer + (sizeof d->buffer - d->pub.free_in_buffer));
}

bool EncodeInto(jpeg_compress_struct& cinfo, ErrorManager& jerr, MemoryDestination& dest, const QImage& rgb,
                int quality, std::vector<unsigned char>& row) {
    if (setjmp(jerr.jump))
        return false;
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyBuffer;
    dest.pub.term_destination = TermDestination;
    cinfo.dest = &dest.pub;
    cinfo.image_width = static_cast<JDIMENSION>(rgb.width());
    cinfo.image_height = static_cast<JDIMENSION>(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantisation values within baseline's 8-bit limit.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    row.resize(static_cast<std::size_t>(rgb.width()) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, so each pass converts and writes the next
        // row.
        const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(static_cast<int>(cinfo.next_scanline)));
        for (int x = 0; x < rgb.width(); ++x) {
            row[static_cast<std::size_t>(x) * 3] = static_cast<unsigned char>(qRed(in[x]));
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<unsigned char>(qGreen(in[x]));
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<unsigned char>(qBlue(in[x]));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

} // namespace

QImage DecodeJpeg(const QByteArray& data, QString* error) {
    if (data.size() < 4) {
        SetError(error, QStringLiteral("not a JPEG file"));
        return {};
    }
    // err has to be set before jpeg_create_decompress runs inside DecodeInto.
    jpeg_decompress_struct cinfo{};
    ErrorManager jerr{};
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = OnError;
    jerr.pub.emit_message = OnMessage;
    QImage image;
    std::vector<unsigned char> row;
    const bool ok = DecodeInto(cinfo, jerr, data, image, row);
    jpeg_destroy_decompress(&cinfo);
    if (!ok) {
        SetError(error, QString::fromLocal8Bit(jerr.message));
        return {};
    }
    return image;
}

QImage LoadJpegFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SetError(error, file.errorString());
        return {};
    }
    // No picture of ours comes near this; anything bigger is not one.
    constexpr qint64 kMaxFileBytes = 64ll * 1024 * 1024;
    // Checked before readAll, so a huge file is never read into memory.
    if (file.size() > kMaxFileBytes) {
        SetError(error, QStringLiteral("file too large"));
        return {};
    }
    return DecodeJpeg(file.readAll(), error);
}

QByteArray EncodeJpeg(const QImage& image, int quality, QString* error) {
    if (image.isNull() || image.width() > kMaxJpegSide || image.height() > kMaxJpegSide) {
        SetError(error, QStringLiteral("no picture to encode"));
        return {};
    }
    // The scanline cast in EncodeInto relies on every pixel being one 32-bit QRgb.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::vector<unsigned char> out;
    jpeg_compress_struct cinfo{};
    ErrorManager jerr{};
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = OnError;
    jerr.pub.emit_message = OnMessage;
    MemoryDestination dest{};
    dest.out = &out;
    std::vector<unsigned char> row;
    // Out-of-range qualities are clamped: 0 becomes 1 and 150 becomes 100.
    const bool ok = EncodeInto(cinfo, jerr, dest, rgb, qBound(1, quality, 100), row);
    jpeg_destroy_compress(&cinfo);
    if (!ok) {
        SetError(error, QString::fromLocal8Bit(jerr.message));
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
}

QPixmap JpegPicture(const QString& name) {
    InitPictureResources();
    const QImage image = LoadJpegFile(QStringLiteral(":/pictures/") + name + QStringLiteral(".jpg"));
    // A decoding failure gives a null pixmap; its reason is not kept.
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

} // namespace clipvane
