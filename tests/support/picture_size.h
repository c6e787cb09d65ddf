#pragma once
// What ffprobe says of a media file's first picture stream.
#include <QProcess>
#include <QString>

#include <string>

namespace clipvane::test {

// "640x360", or "unreadable" when ffprobe finds no picture in `path`.
inline std::string PictureSize(const std::string& path) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                              "csv=s=x:p=0", QString::fromStdString(path)});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return "unreadable";
    const std::string size = ffprobe.readAllStandardOutput().trimmed().toStdString();
    return size.empty() ? "unreadable" : size;
}

} // namespace clipvane::test
