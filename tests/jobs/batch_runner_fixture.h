#pragma once
// A batch runner with scripted page browsers (no browser engine), a scripted
// loopback server for the streams and the real ffmpeg: the fixture and the
// small helpers shared by the runner's tests and the window's flow tests.
#include "jobs/batch_runner.h"

#include "convert/convert_process.h"
#include "convert/presets.h"
#include "scripted_browser.h"
#include "scripted_page_search.h"
#include "support/flv_clips.h"
#include "support/scripted_http_server.h"
#include "support/scripted_message_boxes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace clipvane::test {

inline constexpr int kWavPreset = 8;
inline const std::string kFirst = "http://www.youtube.com/watch?v=first";
inline const std::string kSecond = "http://www.youtube.com/watch?v=second";
inline const std::string kThirdSite = "http://video.google.com/videoplay?docid=7";
inline const std::string kSecondSite = "http://www.metacafe.com/watch/1/x/";
inline const std::string kNotAvailable = "<title>YouTube - Gone</title>This functionality is not available right now";

// A primary-site watch page whose Normal-quality stream is `stream`.
inline std::string watchPage(const std::string& title, const std::string& stream) {
    return "<title>YouTube - " + title + "</title><script>img.src = \"" + stream + "\";</script>";
}

inline std::string okResponse(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The names in `folder`, sorted.
inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The one partial download of `stem` + `extension` kept in `folder`
// ("Clip.part-k3x9q2.flv"), or empty.
inline std::string partialOf(const std::string& folder, const std::string& stem, const std::string& extension) {
    std::string found;
    for (const std::string& name : namesIn(folder)) {
        if (name.rfind(stem + ".part-", 0) == 0 && name.size() == stem.size() + 12 + extension.size() &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            found = folder + "/" + name;
    }
    return found;
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Direct connections unless a test names a proxy.
class NoProxyEnvironment {
    ScopedEnv lower_{"http_proxy", std::nullopt};
    ScopedEnv upper_{"HTTP_PROXY", std::nullopt};
    ScopedEnv noLower_{"no_proxy", std::nullopt};
    ScopedEnv noUpper_{"NO_PROXY", std::nullopt};
};

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        out_ = dir_.path().toStdString() + "/out";
        ASSERT_EQ(::mkdir(out_.c_str(), 0700), 0);
    }

    // A runner whose browsers show `pages`; the browsers stay reachable
    // through first_ and second_. Ordinary pages offer nothing until a case
    // gives the runner a page search.
    std::unique_ptr<BatchRunner> makeRunner(const std::vector<std::string>& entries, JobMode mode,
                                            const std::map<std::string, std::string>& pages) {
        auto first = std::make_unique<ScriptedBrowser>();
        auto second = std::make_unique<ScriptedBrowser>();
        first->pages = second->pages = pages;
        first_ = first.get();
        second_ = second.get();
        auto runner = std::make_unique<BatchRunner>(
            host_, converter_, entries,
            BatchOptions{.mode = mode, .outputExt = ".wav", .convertArgs = PresetArguments(kWavPreset)},
            std::move(first), std::move(second), nullptr);
        // Most cases follow the flow with stand-in bytes; the check of what
        // arrived (ffprobe) runs where a case asks for it.
        // A failed transfer is tried again at once: the cases count the tries, not the seconds.
        runner->SetRetryPauses([](int) { return 5; });
        if (!checkDownloads_)
            runner->SetDownloadCheck(
                [](const std::string&, std::int64_t) { return MediaCheck{.ok = true, .reason = {}, .facts = {}}; });
        return runner;
    }

    // The bytes of a real FLV clip, for downloads that get converted.
    std::string flvBytes() {
        const std::string path = dir_.path().toStdString() + "/clip.flv";
        EXPECT_TRUE(test::MakeFlvClip(path)) << "ffmpeg could not make a clip";
        return readFile(path);
    }

    std::string mp4Bytes() {
        const std::string path = dir_.path().toStdString() + "/clip.mp4";
        EXPECT_TRUE(test::MakeMp4Clip(path)) << "ffmpeg could not make a clip";
        return readFile(path);
    }

    std::vector<std::string> failureLines() const {
        std::vector<std::string> lines;
        for (const MessageRequest& box : boxes_.shown) {
            std::size_t from = 0;
            for (std::size_t end = box.text.find("\r\n"); end != std::string::npos; end = box.text.find("\r\n", from)) {
                lines.push_back(box.text.substr(from, end - from));
                from = end + 2;
            }
        }
        return lines;
    }

    NoProxyEnvironment environment_;
    QTemporaryDir dir_;
    std::string out_;
    ScriptedMessageBoxes boxes_;
    TConvertProcess converter_;
    VideoQuality quality_ = VideoQuality::Normal;
    std::string cookie_ = "VISITOR_INFO1_LIVE=visitor42;";
    FunctionBatchHost host_{[this] { return out_; }, [this] { return quality_; }, [this] { return cookie_; }};
    ScriptedBrowser* first_ = nullptr;
    ScriptedBrowser* second_ = nullptr;
    bool checkDownloads_ = false; // the real check of each download
};

} // namespace clipvane::test
