#pragma once
// Test helpers for the converter: a window stand-in that collects the
// records posted to it and a clip maker that runs the real ffmpeg. Main (UI)
// thread only.

#include "convert/convert_process.h"
#include "platform/child_process.h"

#include <QCoreApplication>
#include <QObject>

#include <fcntl.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

namespace clipvane::test {

struct Record {
    int percent = 0;
    std::string elapsed;
    std::string estimated;
    ConvertStatus status = ConvertStatus::Done;

    bool operator==(const Record&) const = default;
    friend void PrintTo(const Record& r, std::ostream* os) {
        *os << "{" << r.percent << ", \"" << r.elapsed << "\", \"" << r.estimated << "\", " << NumberOf(r.status)
            << "}";
    }
};

class RecordCollector final : public QObject {
public:
    std::vector<Record> records;
    std::vector<std::string> endReasons; // the Reason of each end record, in order
    int otherMessages = 0;

    std::vector<Record> Progress() const {
        std::vector<Record> out;
        for (const auto& r : records)
            if (r.percent != kConvertEndPercent)
                out.push_back(r);
        return out;
    }
    std::vector<Record> Ends() const {
        std::vector<Record> out;
        for (const auto& r : records)
            if (r.percent == kConvertEndPercent)
                out.push_back(r);
        return out;
    }
    // Delivers what has been posted so far.
    void Deliver() { QCoreApplication::sendPostedEvents(this); }

protected:
    bool event(QEvent* e) override {
        if (e->type() != static_cast<QEvent::Type>(WM_CONVERT_STATE))
            return QObject::event(e);
        auto* message = static_cast<WindowMessage*>(e);
        if (auto info = message->takePayload<TProcessInfo>()) {
            records.push_back({info->Percent, info->TimeElapsed, info->TimeEstimated, info->Status});
            if (info->Percent == kConvertEndPercent)
                endReasons.push_back(info->Reason);
        } else
            ++otherMessages;
        return true;
    }
};

// Runs a program to its end with all output discarded; returns its status.
inline platform::ExitStatus RunQuietly(const std::vector<std::string>& argv) {
    const std::string program = platform::FindProgram(argv.at(0));
    platform::ChildProcess child;
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int rc = child.Spawn(program, argv, {devNull, devNull, devNull});
    ::close(devNull);
    if (rc != 0)
        return {};
    return child.Wait().value_or(platform::ExitStatus{});
}

// A clip from the converter's own test sources: picture and tone.
inline bool MakeClip(const std::string& path, int seconds, const std::string& size = "160x120") {
    const std::string d = std::to_string(seconds);
    return RunQuietly({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                       "testsrc=duration=" + d + ":size=" + size + ":rate=25", "-f", "lavfi", "-i",
                       "sine=duration=" + d, "-shortest", "-c:v", "mpeg4", "-c:a", "aac", "file:" + path})
        .Success();
}

} // namespace clipvane::test
