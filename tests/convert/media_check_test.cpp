// The check of a finished file with the real ffprobe: whole files pass,
// cut, foreign and short files fail with a reason.
#include "convert/media_check.h"

#include "convert/record_collector.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace clipvane {
namespace {

// Probes one three-second clip made once for the whole suite, while each test writes its own files
// into a per-test dir_.
class MediaCheckTest : public ::testing::Test {
protected:
    // clips_ lives on the heap so that the shared folder and clip are made here, before the first
    // test, and removed in TearDownTestSuite rather than at static destruction.
    static void SetUpTestSuite() {
        clips_ = new QTemporaryDir;
        clip_ = clips_->path().toStdString() + "/clip.mp4";
        ASSERT_TRUE(test::MakeClip(clip_, 3));
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }

    std::string Path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
    // The temporary stream is flushed and closed at the end of the statement, so the returned path
    // names a complete file.
    std::string Write(const std::string& name, const std::string& content) const {
        std::ofstream(Path(name), std::ios::binary) << content;
        return Path(name);
    }
    static std::string Content(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Gives -1 when stat fails, which no real size can equal.
    static std::int64_t Size(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }

    static QTemporaryDir* clips_;
    static std::string clip_;
    QTemporaryDir dir_;
};

QTemporaryDir* MediaCheckTest::clips_ = nullptr;
std::string MediaCheckTest::clip_;

TEST_F(MediaCheckTest, WholeClipHasItsStreamsAndDuration) {
    const MediaCheck check = ProbeMedia(clip_);
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(check.facts.videoStreams, 1);
    EXPECT_EQ(check.facts.audioStreams, 1);
    EXPECT_NEAR(check.facts.durationSeconds, 3.0, 0.2);
    // An expected length equal to the file size passes, and -1 passes as well, so no length is
    // checked. The converted check accepts the clip's 3.0 s against 4.5 s.
    EXPECT_TRUE(CheckDownloadedFile(clip_, Size(clip_)).ok);
    EXPECT_TRUE(CheckDownloadedFile(clip_, -1).ok);
    EXPECT_TRUE(CheckConvertedFile(clip_, 4.5).ok) << "within two seconds";
}

TEST_F(MediaCheckTest, DamagedFilesFailWithTheirReason) {
    const std::string whole = Content(clip_);
    // Half the bytes of a whole clip, a text page and an empty file must all fail. Each reason
    // must be non-empty and must not include the folder the file sits in.
    const std::string cut = Write("cut.mp4", whole.substr(0, whole.size() / 2));
    const std::string text = Write("text.mp4", "<html>not a video</html>");
    const std::string empty = Write("empty.mp4", "");

    for (const std::string& path : {cut, text, empty}) {
        const MediaCheck check = ProbeMedia(path);
        EXPECT_FALSE(check.ok) << path;
        EXPECT_FALSE(check.reason.empty()) << path;
        EXPECT_EQ(check.reason.find(dir_.path().toStdString()), std::string::npos)
            << "the reason, not the path: " << check.reason;
    }
    // A path that does not exist and a directory fail as well.
    EXPECT_FALSE(ProbeMedia(Path("missing.mp4")).ok);
    EXPECT_FALSE(ProbeMedia(dir_.path().toStdString()).ok);
}

TEST_F(MediaCheckTest, DownloadMustHaveItsAnnouncedLength) {
    const MediaCheck check = CheckDownloadedFile(clip_, Size(clip_) + 10);
    EXPECT_FALSE(check.ok);
    // The reason gives the bytes found and the bytes announced, here 10 short.
    EXPECT_EQ(check.reason, std::to_string(Size(clip_)) + " of " + std::to_string(Size(clip_) + 10) + " bytes");
}

TEST_F(MediaCheckTest, ConversionMustKeepItsInputsDuration) {
    const MediaCheck check = CheckConvertedFile(clip_, 10.0);
    EXPECT_FALSE(check.ok);
    // Both durations are written with one decimal: the clip's 3.0 s against the 10.0 s expected.
    EXPECT_EQ(check.reason, "duration 3.0 s of 10.0 s");
}

TEST_F(MediaCheckTest, AudioAloneIsEnough) {
    const std::string audio = Path("tone.mp3");
    // The lavfi sine source gives one second of audio only. -nostdin and -y keep ffmpeg from
    // reading input or asking before overwriting, and the file: prefix makes the path a local
    // file.
    ASSERT_TRUE(test::RunQuietly({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=duration=1", "file:" + audio})
                    .Success());
    const MediaCheck check = ProbeMedia(audio);
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(check.facts.videoStreams, 0);
    EXPECT_EQ(check.facts.audioStreams, 1);
}

// Copies of the clip under a name starting with a dash, and under a name with a colon like a URL
// scheme, must still be probed as local files.
TEST_F(MediaCheckTest, NamesThatLookLikeOptionsOrProtocolsAreFiles) {
    const std::string dashed = Path("-i.mp4");
    const std::string whole = Content(clip_);
    std::ofstream(dashed, std::ios::binary) << whole;
    EXPECT_TRUE(ProbeMedia(dashed).ok);
    const std::string protocolLike = Path("http:x.mp4");
    std::ofstream(protocolLike, std::ios::binary) << whole;
    EXPECT_TRUE(ProbeMedia(protocolLike).ok);
}

TEST_F(MediaCheckTest, AProbeThatHangsIsEndedAndCountsAsDamaged) {
    const std::string script = Write("hang.sh", "#!/bin/sh\nexec sleep 60\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    // The script is run instead of ffprobe and sleeps for a minute. The probe must end it rather
    // than wait it out, and report the file as damaged with a fixed reason.
    const MediaCheck check = ProbeMedia(clip_, script, 300);
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.reason, "ffprobe gave no answer");
}

// One piece of ffprobe key=value text with the stream counts and duration it must yield; -1 means
// no usable duration.
struct ProbeOutputCase {
    const char* name;
    const char* text;
    int video;
    int audio;
    double duration;
};

// The rows below show the rules. Only video and audio codec types are counted, and a trailing \r
// is dropped. A last line without an end is still read. N/A, -5, nan, inf and an empty value all
// leave the duration at -1.
class ProbeOutputTest : public ::testing::TestWithParam<ProbeOutputCase> {};

TEST_P(ProbeOutputTest, Reads) {
    // Only the text is parsed; no process is run.
    const MediaFacts facts = ParseProbeOutput(GetParam().text);
    EXPECT_EQ(facts.videoStreams, GetParam().video);
    EXPECT_EQ(facts.audioStreams, GetParam().audio);
    EXPECT_DOUBLE_EQ(facts.durationSeconds, GetParam().duration);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Outputs, ProbeOutputTest,
    ::testing::Values(
        ProbeOutputCase{.name = "Both", .text = "codec_type=video\ncodec_type=audio\nduration=12.500000\n",
                        .video = 1, .audio = 1, .duration = 12.5},
        ProbeOutputCase{.name = "CarriageReturns", .text = "codec_type=audio\r\nduration=3\r\n",
                        .video = 0, .audio = 1, .duration = 3},
        ProbeOutputCase{.name = "DataAndSubtitlesDoNotCount", .text = "codec_type=data\ncodec_type=subtitle\n",
                        .video = 0, .audio = 0, .duration = -1},
        ProbeOutputCase{.name = "UnknownDuration", .text = "codec_type=video\nduration=N/A\n",
                        .video = 1, .audio = 0, .duration = -1},
        ProbeOutputCase{.name = "HostileDurations", .text = "duration=-5\nduration=nan\nduration=inf\nduration=\n",
                        .video = 0, .audio = 0, .duration = -1},
        ProbeOutputCase{.name = "NoEndOfLine", .text = "codec_type=video", .video = 1, .audio = 0, .duration = -1},
        ProbeOutputCase{.name = "Empty", .text = "", .video = 0, .audio = 0, .duration = -1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace clipvane
