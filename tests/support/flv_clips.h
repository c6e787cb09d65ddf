#pragma once
// Small real video files for conversion tests, made by the real ffmpeg from
// its built-in test sources. Header-only; QtCore's QProcess runs the converter
// with an argument vector.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace clipvane::test {

// Writes a FLV clip of `seconds` seconds (tiny picture, a tone) to `path`.
// Returns false when ffmpeg is missing or fails.
inline bool MakeFlvClip(const std::string& path, int seconds = 2) {
    const QString length = QString::number(seconds);
    const QStringList args{"-v",        "error", "-nostdin", "-y",
                           "-f",        "lavfi", "-i",       "testsrc=duration=" + length + ":size=64x48:rate=10",
                           "-f",        "lavfi", "-i",       "sine=frequency=440:duration=" + length,
                           "-shortest", "-c:v",  "flv1",     "-c:a",
                           "adpcm_swf", "-ar",   "22050",    QString::fromStdString(path)};
    return QProcess::execute("ffmpeg", args) == 0;
}

// The same as an MP4 clip (MPEG-4 picture, AAC tone), as the HQ streams are.
inline bool MakeMp4Clip(const std::string& path, int seconds = 2) {
    const QString length = QString::number(seconds);
    const QStringList args{"-v",        "error",
                           "-nostdin",  "-y",
                           "-f",        "lavfi",
                           "-i",        "testsrc=duration=" + length + ":size=64x48:rate=10",
                           "-f",        "lavfi",
                           "-i",        "sine=frequency=440:duration=" + length,
                           "-shortest", "-c:v",
                           "mpeg4",     "-c:a",
                           "aac",       QString::fromStdString(path)};
    return QProcess::execute("ffmpeg", args) == 0;
}

} // namespace clipvane::test
