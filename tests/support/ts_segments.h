#pragma once
// Short MPEG-TS segments made by the real ffmpeg for the tests of segmented
// downloads: a test pattern with a tone, cut into half-second pieces.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace clipvane::test {

// ffmpeg's arguments for `seconds` of a `width`x`height` test pattern at 10
// frames a second (H.264, a key frame every half second) and a 440 Hz tone
// (AAC); add "-map" arguments to keep the picture, the sound or both.
inline QStringList TestPatternArgs(int width, int height, double seconds) {
    return {"-hide_banner",
            "-loglevel",
            "error",
            "-f",
            "lavfi",
            "-i",
            QString("testsrc=size=%1x%2:rate=10").arg(width).arg(height),
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=440:sample_rate=22050",
            "-t",
            QString::number(seconds),
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-g",
            "5",
            "-c:a",
            "aac",
            "-b:a",
            "32k"};
}

// Runs ffmpeg with `args` cutting its output into half-second MPEG-TS
// segments named by `pattern` (with "%d" for the number); the bytes of each,
// in order. Empty when ffmpeg made none.
inline std::vector<std::string> MakeTsSegments(const QStringList& args, const QString& pattern) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 args + QStringList{"-f", "segment", "-segment_time", "0.5", "-segment_format", "mpegts", pattern});
    ffmpeg.waitForFinished(60000);
    std::vector<std::string> segments;
    for (int i = 0;; ++i) {
        QFile file(QString(pattern).replace("%d", QString::number(i)));
        if (!file.open(QIODevice::ReadOnly))
            break;
        segments.push_back(file.readAll().toStdString());
    }
    return segments;
}

} // namespace clipvane::test
