#pragma once
// What the segment fetcher's tests share: tiny segments that ffmpeg makes
// once, ffprobe's view of a file, and a fixture with a loopback segment
// server and a fetch run to its end.
#include "common/partial_file.h"
#include "jobs/manifest/segment_fetcher.h"
#include "support/pump.h"
#include "support/segment_server.h"
#include "support/ts_segments.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace clipvane::test_segments {

using test::MakeTsSegments;
using test::SegmentServer;
using test::TestPatternArgs;

inline std::string run(const QString& program, const QStringList& args, int* exitCode = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAll().toStdString();
}

inline std::string readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Tiny segments made once for the whole program: 8 of half a second of
// 160x120 H.264 with AAC sound in MPEG-TS, and the same picture and sound
// apart (video-only and audio-only TS).
class Clips {
public:
    static const Clips& Get() {
        static Clips clips;
        return clips;
    }
    std::vector<std::string> muxed, video, audio;
    // One second of picture at each height, for the variants of a master playlist.
    std::map<int, std::vector<std::string>> heights;

private:
    Clips() {
        dir_.setAutoRemove(true);
        const QString d = dir_.path();
        const QStringList source = TestPatternArgs(160, 120, 4);
        muxed = MakeTsSegments(source + QStringList{"-map", "0:v", "-map", "1:a"}, d + "/m%d.ts");
        video = MakeTsSegments(source + QStringList{"-map", "0:v"}, d + "/v%d.ts");
        audio = MakeTsSegments(source + QStringList{"-map", "1:a"}, d + "/a%d.ts");
        for (int height : {360, 720, 1080}) {
            const QString size = QString("%1x%2").arg(height * 16 / 9).arg(height);
            heights[height] = MakeTsSegments({"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                              "testsrc=size=" + size + ":rate=5", "-t", "1", "-c:v", "libx264",
                                              "-preset", "ultrafast", "-g", "5"},
                                             d + QString("/h%1-%d.ts").arg(height));
        }
    }
    QTemporaryDir dir_;
};

struct Probe {
    std::string types; // "video audio"
    double seconds = 0;
    int height = 0;
};

inline Probe probe(const QString& path) {
    const std::string out = run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,height:format=duration",
                                            "-of", "default=nw=1", path});
    Probe p;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (line == "codec_type=video" || line == "codec_type=audio")
            p.types += (p.types.empty() ? "" : " ") + line.substr(11);
        else if (line.rfind("height=", 0) == 0)
            p.height = std::atoi(line.c_str() + 7);
        else if (line.rfind("duration=", 0) == 0)
            p.seconds = std::atof(line.c_str() + 9);
    }
    return p;
}

class SegmentFetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(out_.isValid());
        ASSERT_FALSE(Clips::Get().muxed.empty()) << "ffmpeg made no segments";
    }

    // Serves `clips` as /NAME-i.ts and returns the track of them.
    SegmentedTrack serve(const std::vector<std::string>& clips, const std::string& name) {
        SegmentedTrack track;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const std::string path = "/" + name + "-" + std::to_string(i) + ".ts";
            server_.Put(path, clips[i]);
            TrackPart part;
            part.uri = server_.Url(path);
            part.number = static_cast<std::int64_t>(i);
            part.seconds = 0.5;
            track.parts.push_back(part);
        }
        return track;
    }

    struct Result {
        bool finished = false, ok = false;
        std::string failure;
        qint64 lastReceived = 0, lastTotal = 0;
        bool totalAhead = false;                        // some report put the total above what had arrived
        std::vector<std::pair<qint64, qint64>> reports; // received, total
    };

    Result fetch(const SegmentedPlan& plan, const QString& output, SegmentFetcher::Settings settings = {}) {
        settings.retryPauseMs = 20;
        SegmentFetcher fetcher(plan, output.toStdString(), settings);
        Result r;
        QObject::connect(&fetcher, &SegmentFetcher::Finished, [&](bool ok, const QString& failure) {
            EXPECT_FALSE(r.finished) << "Finished twice";
            r.finished = true;
            r.ok = ok;
            r.failure = failure.toStdString();
        });
        QObject::connect(&fetcher, &SegmentFetcher::Progress, [&](qint64 received, qint64 total) {
            EXPECT_GE(received, r.lastReceived);
            // -1 while nothing says how large the parts are; never below what arrived.
            if (total >= 0)
                EXPECT_GE(total, received);
            else
                EXPECT_EQ(total, -1);
            r.totalAhead = r.totalAhead || total > received;
            r.reports.emplace_back(received, total);
            r.lastReceived = received;
            r.lastTotal = total;
        });
        fetcher.Start();
        EXPECT_FALSE(r.finished) << "never from inside Start";
        EXPECT_TRUE(test::PumpUntil([&] { return r.finished; }, 60000));
        return r;
    }

    QString path(const QString& name) const { return out_.path() + "/" + name; }
    // A stand-in for ffmpeg running `script`, as the program named "ffmpeg"
    // in the output folder: its path, or empty (a test failure) when it
    // cannot be written.
    std::string ffmpegStandIn(const char* script) const {
        QFile file(path("ffmpeg"));
        if (!file.open(QIODevice::WriteOnly) || file.write(script) < 0) {
            ADD_FAILURE() << "cannot write the stand-in ffmpeg";
            return {};
        }
        file.close();
        if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            ADD_FAILURE() << "cannot make the stand-in ffmpeg a program";
            return {};
        }
        return path("ffmpeg").toStdString();
    }
    QStringList leftovers() const { return QDir(out_.path()).entryList(QDir::Files | QDir::Hidden); }
    // Nothing under a final name: only partial files (track files and their record) stay.
    bool onlyPartialFiles(const QString& besides = {}) const {
        for (const QString& name : leftovers()) {
            if (name != besides && !IsPartialName(name.toStdString()))
                return false;
        }
        return true;
    }

    // Runs a fetch until `parts` parts are written, then stops it; the parts written by then.
    std::size_t fetchAndStop(const SegmentedPlan& plan, const QString& output, std::size_t parts,
                             SegmentFetcher::Settings settings = {}) {
        SegmentFetcher fetcher(plan, output.toStdString(), settings);
        bool finished = false;
        QString failure;
        QObject::connect(&fetcher, &SegmentFetcher::Finished, [&](bool, const QString& why) {
            finished = true;
            failure = why;
        });
        fetcher.Start();
        EXPECT_TRUE(test::PumpUntil([&] { return fetcher.PartsWritten() >= parts || finished; }, 60000));
        EXPECT_FALSE(finished) << "ended before the stop: " << failure.toStdString();
        fetcher.Stop();
        EXPECT_TRUE(test::PumpUntil([&] { return finished; }));
        EXPECT_EQ(failure, "stopped");
        return fetcher.PartsWritten();
    }

    // The requests each part of `plan` got so far, in writing order.
    std::vector<int> requestsOf(const SegmentedPlan& plan) const {
        const SegmentedTrack* tracks[2] = {&plan.video, &plan.audio};
        std::vector<int> counts;
        for (const PartPlace& place : WritingOrder(plan)) {
            const std::string& uri = tracks[place.track]->parts[place.index].uri;
            counts.push_back(server_.Requests(uri.substr(uri.find('/', 7))));
        }
        return counts;
    }

    QTemporaryDir out_;
    SegmentServer server_;
};

} // namespace clipvane::test_segments
