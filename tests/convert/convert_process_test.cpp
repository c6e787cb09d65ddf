// The converter end to end with the real ffmpeg: records, the overwrite
// question, files in use, failures, Stop, and file names a shell would
// misread.
#include "convert/convert_process.h"
#include "convert/termination_cleanup.h"

#include "common/file_lock_holder.h"
#include "common/file_probe.h"
#include "convert/presets.h"
#include "convert/record_collector.h"
#include "support/pump.h"
#include "support/scripted_message_boxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace clipvane {
namespace {

using test::PumpFor;
using test::PumpUntil;
using test::RecordCollector;

// Preset index StartJob passes to PresetArguments unless a test names another one.
constexpr int kMp3Preset = 7;
// How long a whole conversion may take on a slow (sanitizer) build.
constexpr int kConversionLimitMs = 60000;

// waitpid with WNOHANG returns 0 for a running child and the pid for an uncollected zombie. It
// fails with ECHILD only once the pid is no longer a child of this process. True therefore means
// the converter itself already collected it.
bool Reaped(pid_t pid) {
    errno = 0;
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Read in binary so byte-for-byte comparisons against earlier content are exact.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// stat follows symbolic links. A missing file gives -1, so the "greater than 1000" checks also
// fail when no output was made.
long FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Counts every entry in /proc/self/fd, including "." and ".." and the descriptor opendir itself
// holds. That offset is the same on each call, so only before/after comparisons of the count mean
// anything.
int OpenDescriptors() {
    int count = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++count;
        ::closedir(d);
    }
    return count;
}

// The 3-second clip is made once per suite and shared by all tests. Each test gets a fresh work
// folder, scripted message boxes, a record collector and a converter. Members are destroyed in
// reverse order, so process_ goes first, while window_ and boxes_ it may still use are alive.
class ConvertProcessTest : public ::testing::Test {
protected:
    // A failed clip creation here marks the suite's tests failed, since they all convert clip_.
    static void SetUpTestSuite() {
        clips_ = new QTemporaryDir;
        clip_ = clips_->path().toStdString() + "/clip.mp4";
        ASSERT_TRUE(test::MakeClip(clip_, 3));
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }

    // Without a usable work folder every Path() would point nowhere, so the test stops here.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::string Path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }

    // A FIFO nobody writes: the converter blocks opening it, so the child
    // stays alive until it is ended from outside.
    std::string StallingInput() {
        const std::string path = Path("stall.flv");
        // mkfifo creates the named pipe only. Nothing opens it here, so the converter's own open
        // for reading blocks.
        EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
        return path;
    }

    // Active must be set before Start: Stop only acts on an active job (see
    // StopWithoutActiveJobDoesNothing). NotifyWindow is where progress and end records go.
    void StartJob(const std::string& input, const std::string& output, int preset = kMp3Preset) {
        process_.Active = true;
        process_.InputFile = input;
        process_.OutputFile = output;
        process_.NotifyWindow = &window_;
        process_.Arguments = PresetArguments(preset);
        process_.Start();
    }

    // Records reach the collector through the event loop, so the loop has to be pumped. Returns
    // false if no end record arrived within the limit.
    bool WaitForEnd(int limitMs = kConversionLimitMs) {
        return PumpUntil([&] { return !window_.Ends().empty(); }, limitMs);
    }

    static QTemporaryDir* clips_;
    static std::string clip_;
    QTemporaryDir dir_;
    test::ScriptedMessageBoxes boxes_;
    RecordCollector window_;
    TConvertProcess process_;
};

QTemporaryDir* ConvertProcessTest::clips_ = nullptr;
std::string ConvertProcessTest::clip_;

TEST_F(ConvertProcessTest, ConversionPostsProgressThenOneEndRecord) {
    const std::string output = Path("clip.mp3");
    StartJob(clip_, output);
    // Start forks before it returns, so a child pid is already there.
    const pid_t pid = process_.ChildPid();
    EXPECT_GT(pid, 0);
    // The stored command line is the display form: quoted input, the preset text as is, quoted
    // output. No -y appears because no output existed.
    EXPECT_EQ(process_.CommandLine(),
              "ffmpeg -i \"" + clip_ + "\" " + PresetArguments(kMp3Preset) + "\"" + output + "\"");
    ASSERT_TRUE(WaitForEnd());
    PumpFor(200); // records posted after the end would land now

    const auto progress = window_.Progress();
    ASSERT_FALSE(progress.empty());
    // Percentages stay within 1..100 and never go down. Elapsed is five characters, as in "00:03",
    // and the estimate has its colon at index 2.
    int last = 0;
    for (const auto& r : progress) {
        EXPECT_GE(r.percent, 1);
        EXPECT_LE(r.percent, 100);
        EXPECT_GE(r.percent, last);
        last = r.percent;
        EXPECT_EQ(r.status, ConvertStatus::Done);
        EXPECT_EQ(r.elapsed.size(), 5u) << r.elapsed;
        EXPECT_EQ(r.estimated[2], ':') << r.estimated;
    }
    EXPECT_EQ(progress.back().percent, 100);
    ASSERT_EQ(window_.Ends().size(), 1u);
    // The end record carries kConvertEndPercent with empty time fields, distinguishing it from
    // progress records.
    EXPECT_EQ(window_.records.back(), (test::Record{kConvertEndPercent, "", "", ConvertStatus::Done}));
    // Duration reports the input's length in whole seconds, 3 for the shared clip.
    EXPECT_EQ(process_.Duration(), 3);
    EXPECT_GT(FileSize(output), 1000);
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_TRUE(process_.Active); // only Stop clears it
    // After the end the converter has reaped the child, cleared its pid and dropped its watcher.
    EXPECT_EQ(process_.ChildPid(), 0);
    EXPECT_FALSE(process_.HasWatcher());
    EXPECT_TRUE(Reaped(pid));
}

TEST_F(ConvertProcessTest, ExistingOutputAnsweredYesIsOverwritten) {
    const std::string output = Path("clip.mp3");
    std::ofstream(output) << "old content";
    // The scripted answer is queued before Start, because the question is asked synchronously
    // inside Start.
    boxes_.Answer(MsgResult::Yes);
    StartJob(clip_, output);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    // The question text is compared verbatim, spelling and missing blank included, so rewording it
    // breaks this test.
    EXPECT_EQ(boxes_.shown[0].text, output + " has existed,overite it?");
    EXPECT_EQ(boxes_.shown[0].caption, "Clipvane");
    EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::Information);
    // rfind with position 0 is a prefix check. Answering Yes adds -y before -i.
    EXPECT_EQ(process_.CommandLine().rfind("ffmpeg -y -i \"", 0), 0u) << process_.CommandLine();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(window_.Ends().back().status, ConvertStatus::Done);
    EXPECT_NE(ReadFile(output), "old content");
    EXPECT_GT(FileSize(output), 1000);
}

// Answering No ends the job inside Start. No child is made, no command line is stored, and a
// single Done end record is already posted when Start returns.
TEST_F(ConvertProcessTest, ExistingOutputAnsweredNoEndsAtOnceWithoutAChild) {
    const std::string output = Path("clip.mp3");
    std::ofstream(output) << "keep me";
    boxes_.Answer(MsgResult::No);
    StartJob(clip_, output);
    EXPECT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(process_.ChildPid(), 0);
    EXPECT_FALSE(process_.HasWatcher());
    EXPECT_EQ(process_.CommandLine(), "");
    window_.Deliver();
    ASSERT_EQ(window_.records.size(), 1u);
    EXPECT_EQ(window_.records[0], (test::Record{kConvertEndPercent, "", "", ConvertStatus::Done}));
    // Nothing may follow the end record: give it the time to.
    EXPECT_FALSE(PumpUntil([&] { return window_.records.size() > 1; }, 200));
    EXPECT_EQ(window_.records.size(), 1u);
    EXPECT_EQ(ReadFile(output), "keep me");
}

TEST_F(ConvertProcessTest, OutputLockedByAnotherProcessGivesStatusTwoAfterTheQuestion) {
    const std::string output = Path("clip.mp3");
    std::ofstream(output) << "in use";
    // An flock held by another holder makes the output count as in use. The question is still
    // asked first, and only then is the lock seen, ending with FileInUse and no child.
    test::FileLockHolder holder(output, test::FileLockHolder::Kind::Flock);
    ASSERT_TRUE(holder.Locked());
    boxes_.Answer(MsgResult::Yes);
    StartJob(clip_, output);
    EXPECT_EQ(boxes_.shown.size(), 1u); // the question still comes first
    EXPECT_EQ(process_.ChildPid(), 0);
    window_.Deliver();
    ASSERT_EQ(window_.records.size(), 1u);
    EXPECT_EQ(window_.records[0], (test::Record{kConvertEndPercent, "", "", ConvertStatus::FileInUse}));
    EXPECT_EQ(ReadFile(output), "in use");
    EXPECT_STREQ(kConvertFileInUseMessage, "Video file will be created may be used, convert process failed!");
}

// A hard link makes the input and output the same file under different names. The "sub/../"
// spelling reaches it by another path. Both are refused with Failed before any question is shown,
// so this check comes before the existence check.
TEST_F(ConvertProcessTest, OutputThatIsTheInputUnderAnotherNameFailsWithoutTouchingIt) {
    const std::string input = Path("song.mp3");
    ASSERT_EQ(::link(clip_.c_str(), input.c_str()), 0);
    ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
    const std::string before = ReadFile(input);
    for (const std::string& output : {Path("sub/../song.mp3"), input}) {
        // Records are cleared so each spelling is judged on its own single end record.
        window_.records.clear();
        StartJob(input, output);
        EXPECT_EQ(process_.ChildPid(), 0) << output;
        window_.Deliver();
        ASSERT_EQ(window_.records.size(), 1u) << output;
        EXPECT_EQ(window_.records[0], (test::Record{kConvertEndPercent, "", "", ConvertStatus::Failed}));
        EXPECT_EQ(window_.endReasons.back(), "the output would replace the input file");
    }
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(ReadFile(input), before);
}

// `said` is a piece of text expected somewhere in the end reason, which includes the converter's
// last output.
struct FailureCase {
    const char* name;
    const char* inputName;
    const char* content; // nullptr: the input does not exist
    const char* said;    // what the converter's last words hold
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ConvertFailureTest : public ConvertProcessTest, public ::testing::WithParamInterface<FailureCase> {};

// The converter starts, since Start returns normally, then exits with an error. No progress record
// is posted, exactly one Failed end follows, and the child is reaped.
TEST_P(ConvertFailureTest, ConverterErrorEndsWithStatusThree) {
    const std::string input = Path(GetParam().inputName);
    if (GetParam().content)
        std::ofstream(input) << GetParam().content;
    StartJob(input, Path("out.mp3"));
    const pid_t pid = process_.ChildPid();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(window_.Progress().empty());
    ASSERT_EQ(window_.Ends().size(), 1u);
    EXPECT_EQ(window_.Ends()[0].status, ConvertStatus::Failed);
    EXPECT_TRUE(Reaped(pid));
    // The reason names how the converter ended and what it said last.
    const std::string reason = window_.endReasons.at(0);
    EXPECT_EQ(reason.rfind("the converter exited with code ", 0), 0u) << reason;
    EXPECT_NE(reason.find(GetParam().said), std::string::npos) << reason;
}

// A missing input makes ffmpeg report "No such file". For a text file or an empty file its last
// words name the input file.
INSTANTIATE_TEST_SUITE_P(Inputs, ConvertFailureTest,
                         ::testing::Values(FailureCase{"MissingInput", "missing.flv", nullptr, "No such file"},
                                           FailureCase{"NotAVideo", "text.flv", "this is no video\n", "text.flv"},
                                           FailureCase{"EmptyFile", "empty.flv", "", "empty.flv"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The child is killed while blocked on the FIFO. The reason then names the signal number, 9 for
// SIGKILL, instead of an exit code.
TEST_F(ConvertProcessTest, ChildKilledBySignalEndsWithStatusThree) {
    StartJob(StallingInput(), Path("out.mp3"));
    const pid_t pid = process_.ChildPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(window_.Ends().size(), 1u);
    EXPECT_EQ(window_.Ends()[0].status, ConvertStatus::Failed);
    EXPECT_EQ(window_.endReasons.at(0).rfind("the converter was ended by signal 9", 0), 0u) << window_.endReasons[0];
    EXPECT_TRUE(Reaped(pid));
}

TEST_F(ConvertProcessTest, StopKillsTheChildAndNoEndRecordFollows) {
    StartJob(StallingInput(), Path("out.mp3"));
    const pid_t pid = process_.ChildPid();
    ASSERT_GT(pid, 0);
    PumpFor(150); // the child and its watcher get going
    // Stop kills and reaps synchronously: right after it returns the child is gone, the pid is
    // cleared and Active is false.
    process_.Stop(0);
    EXPECT_FALSE(process_.Active);
    EXPECT_FALSE(process_.HasWatcher());
    EXPECT_EQ(process_.ChildPid(), 0);
    EXPECT_TRUE(Reaped(pid));
    // A stopped job posts nothing: give it the time to.
    EXPECT_FALSE(PumpUntil([&] { return !window_.records.empty(); }, 400));
    // A second Stop without a new job does nothing.
    process_.Stop(0);
    EXPECT_FALSE(process_.Active);
    EXPECT_TRUE(window_.records.empty());
}

TEST_F(ConvertProcessTest, StopDuringARealConversionLeavesNoRecordAndConverterReusable) {
    std::string longClip = Path("long.mp4");
    // A 30-second 640x480 clip to .avi with preset 6 is still converting when its first record
    // arrives, so Stop hits a real conversion in progress.
    ASSERT_TRUE(test::MakeClip(longClip, 30, "640x480"));
    StartJob(longClip, Path("long.avi"), 6);
    const pid_t pid = process_.ChildPid();
    ASSERT_TRUE(PumpUntil([&] { return !window_.records.empty(); }, 20000));
    process_.Stop(0);
    EXPECT_TRUE(Reaped(pid));
    // Records posted before the stop are dropped. Only an end record after this point would be
    // wrong.
    window_.records.clear();
    // No end record may follow the stop: give it the time to.
    EXPECT_FALSE(PumpUntil([&] { return !window_.Ends().empty(); }, 300));

    // The same converter object must accept a new job after Stop and finish it normally.
    StartJob(clip_, Path("again.mp3"));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(window_.Ends().size(), 1u);
    EXPECT_EQ(window_.Ends()[0].status, ConvertStatus::Done);
}

TEST_F(ConvertProcessTest, StopWithoutActiveJobDoesNothing) {
    StartJob(StallingInput(), Path("out.mp3"));
    const pid_t pid = process_.ChildPid();
    // With Active cleared, Stop leaves the child alone. The watcher still reports its death, which
    // is why an end record arrives after the test kills it.
    process_.Active = false;
    process_.Stop(0);
    EXPECT_EQ(process_.ChildPid(), pid); // not the converter's to stop
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(Reaped(pid));
}

TEST_F(ConvertProcessTest, MissingConverterFailsWithTheCreationErrorAndLeaksNothing) {
    const char* path = ::getenv("PATH");
    const std::string saved = path ? path : "";
    const int before = OpenDescriptors();
    ::setenv("PATH", Path("no-converter-here").c_str(), 1);
    try {
        StartJob(clip_, Path("out.mp3"));
        ADD_FAILURE() << "Start succeeded without a converter";
    } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "Error while creating convert process!" + std::to_string(ENOENT));
    }
    ::setenv("PATH", saved.c_str(), 1);
    // An equal descriptor count shows any pipes or handles opened for the failed start were closed
    // again.
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(process_.ChildPid(), 0);
    EXPECT_FALSE(process_.HasWatcher());
    // A job that never started posts nothing: give it the time to.
    EXPECT_FALSE(PumpUntil([&] { return !window_.records.empty(); }, 200));
}

TEST_F(ConvertProcessTest, SecondStartEndsTheChildOfTheFirst) {
    StartJob(StallingInput(), Path("first.mp3"));
    const pid_t first = process_.ChildPid();
    ASSERT_GT(first, 0);
    // A second Start ends and reaps the first job's child before launching its own.
    StartJob(clip_, Path("second.mp3"));
    EXPECT_TRUE(Reaped(first));
    ASSERT_TRUE(WaitForEnd());
    // The first job's end must not follow: give it the time to.
    EXPECT_FALSE(PumpUntil([&] { return window_.Ends().size() > 1; }, 200));
    ASSERT_EQ(window_.Ends().size(), 1u);
    EXPECT_EQ(window_.Ends()[0].status, ConvertStatus::Done);
    EXPECT_GT(FileSize(Path("second.mp3")), 1000);
}

TEST_F(ConvertProcessTest, WindowGoneMidConversionDropsRecordsAndTheChildIsStillReaped) {
    auto window = std::make_unique<RecordCollector>();
    process_.Active = true;
    process_.InputFile = clip_;
    process_.OutputFile = Path("gone.mp3");
    process_.NotifyWindow = window.get();
    process_.Arguments = PresetArguments(kMp3Preset);
    process_.Start();
    const pid_t pid = process_.ChildPid();
    // Destroying the window mid-conversion must not stop the converter from reaping the child and
    // clearing its pid.
    window.reset();
    ASSERT_TRUE(PumpUntil([&] { return process_.ChildPid() == 0; }, kConversionLimitMs));
    EXPECT_TRUE(Reaped(pid));
}

// --- The output takes its name only when it is whole --------------------------------

// The names in the test folder other than `except`.
std::vector<std::string> OtherFiles(const QTemporaryDir& dir, const std::vector<std::string>& except) {
    // Directory order is unspecified, so callers only compare against empty lists or single names.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path().toStdString())) {
        const std::string name = entry.path().filename().string();
        if (std::find(except.begin(), except.end(), name) == except.end())
            names.push_back(name);
    }
    return names;
}

// After Yes the converter writes to a temporary name, not the output. Stopping it leaves the
// earlier file as it was and removes the temporary.
TEST_F(ConvertProcessTest, StopAfterYesLeavesTheEarlierFileWholeAndNoTemporary) {
    const std::string output = Path("out.mp3");
    std::ofstream(output) << "the good earlier file";
    boxes_.Answer(MsgResult::Yes);
    StartJob(StallingInput(), output);
    const pid_t pid = process_.ChildPid();
    ASSERT_GT(pid, 0);
    PumpFor(150); // the child and its watcher get going
    process_.Stop(0);
    EXPECT_TRUE(Reaped(pid));
    EXPECT_EQ(ReadFile(output), "the good earlier file");
    // stall.flv is the FIFO input. Any other name besides out.mp3 is a leftover temporary.
    EXPECT_EQ(OtherFiles(dir_, {"out.mp3", "stall.flv"}), std::vector<std::string>{}) << "the temporary output stays";
}

// An outside kill reaches the failure path, not Stop. The earlier file must still survive and the
// temporary must still be removed.
TEST_F(ConvertProcessTest, FailedConversionLeavesTheEarlierFileWholeAndNoTemporary) {
    const std::string output = Path("out.mp3");
    std::ofstream(output) << "the good earlier file";
    boxes_.Answer(MsgResult::Yes);
    StartJob(StallingInput(), output);
    const pid_t pid = process_.ChildPid();
    ASSERT_GT(pid, 0);
    // Killed from outside, as a user's kill or the system's memory killer would.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(window_.Ends().back().status, ConvertStatus::Failed);
    EXPECT_EQ(ReadFile(output), "the good earlier file");
    EXPECT_EQ(OtherFiles(dir_, {"out.mp3", "stall.flv"}), std::vector<std::string>{});
}

TEST_F(ConvertProcessTest, WhileItRunsTheOutputNameIsNotTouched) {
    // The converter reads its input from a pipe that stays empty until the
    // names have been looked at, so it is surely still running then.
    const std::string clip = Path("clip.ts");
    ASSERT_TRUE(test::MakeClip(clip, 2));
    const std::string output = Path("long.avi");
    // The job reads stall.flv, which stays empty until the feed thread below writes the clip into
    // it.
    StartJob(StallingInput(), output, 6);
    ASSERT_GT(process_.ChildPid(), 0);
    PumpFor(150); // the child and its watcher get going

    EXPECT_FALSE(FileExists(output)) << "a half-made file may not carry the output's name";
    const std::vector<std::string> others = OtherFiles(dir_, {"clip.ts", "stall.flv"});
    ASSERT_EQ(others.size(), 1u);
    // The temporary is "long.part-" plus some suffix, ending in ".avi", so the converter can still
    // pick the container from the extension.
    EXPECT_EQ(others[0].rfind("long.part-", 0), 0u) << others[0];
    EXPECT_EQ(others[0].substr(others[0].size() - 4), ".avi") << "the extension stays last for the converter";

    // Opening the FIFO for writing blocks until the converter opens it for reading. The clip's
    // bytes then flow through and the conversion can finish.
    std::thread feed([&] {
        const std::string bytes = ReadFile(clip);
        std::ofstream(Path("stall.flv"), std::ios::binary) << bytes;
    });
    const bool ended = WaitForEnd();
    if (!ended) {
        // Nobody took the clip: read it here so that the feed can end.
        const int drain = ::open(Path("stall.flv").c_str(), O_RDONLY | O_NONBLOCK);
        std::ifstream(Path("stall.flv"), std::ios::binary).ignore(std::numeric_limits<std::streamsize>::max());
        ::close(drain);
    }
    feed.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(window_.Ends().back().status, ConvertStatus::Done);
    EXPECT_GT(FileSize(output), 1000);
    // After success the temporary has been renamed to long.avi and nothing else is left.
    EXPECT_EQ(OtherFiles(dir_, {"clip.ts", "stall.flv", "long.avi"}), std::vector<std::string>{});
}

struct LinkCase {
    const char* name;
    bool dangling;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class OutputLinkTest : public ConvertProcessTest, public ::testing::WithParamInterface<LinkCase> {};

// A symbolic link placed at the output name, pointing at a file elsewhere or at nothing, is
// answered Yes.
TEST_P(OutputLinkTest, ALinkAtTheOutputIsReplacedNeverFollowed) {
    QTemporaryDir elsewhere;
    const std::string target = elsewhere.path().toStdString() + "/victim.mp3";
    if (!GetParam().dangling)
        std::ofstream(target) << "somebody else's file";
    const std::string output = Path("out.mp3");
    ASSERT_EQ(::symlink(target.c_str(), output.c_str()), 0);
    boxes_.Answer(MsgResult::Yes);
    StartJob(clip_, output);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(window_.Ends().back().status, ConvertStatus::Done);
    struct stat st {};
    ASSERT_EQ(::lstat(output.c_str(), &st), 0);
    // lstat looks at the name itself. A regular file there shows the link was replaced, not
    // written through.
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the output is a file of its own now";
    EXPECT_GT(FileSize(output), 1000);
    // For a dangling link nothing may appear at the target. For a live one the target keeps its
    // text.
    if (GetParam().dangling)
        EXPECT_FALSE(FileExists(target)) << "nothing was written where the link pointed";
    else
        EXPECT_EQ(ReadFile(target), "somebody else's file");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Links, OutputLinkTest,
                         ::testing::Values(
                             LinkCase{.name = "ToAFile", .dangling = false},
                             LinkCase{.name = "Dangling", .dangling = true}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ConvertProcessTest, AFifoOrFolderAtTheOutputFailsAtOnce) {
    const std::string fifo = Path("fifo.mp3");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = Path("folder.mp3");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // A FIFO and a folder are both refused before any child starts, with the reason "<output>: not
    // a regular file".
    for (const std::string& output : {fifo, folder}) {
        window_.records.clear();
        // A Yes is queued each round in case the existence question is asked.
        boxes_.Answer(MsgResult::Yes);
        StartJob(clip_, output);
        EXPECT_EQ(process_.ChildPid(), 0) << output;
        window_.Deliver();
        ASSERT_EQ(window_.records.size(), 1u) << output;
        EXPECT_EQ(window_.records[0].status, ConvertStatus::Failed) << output;
        EXPECT_EQ(window_.endReasons.back(), output + ": not a regular file");
    }
}

// The program ends by a signal while a conversion runs: the child goes too,
// and so does its temporary output.
TEST(ConvertTermination, TheSignalThatEndsTheProgramEndsItsConverter) {
    QTemporaryDir dir;
    const std::string input = dir.path().toStdString() + "/stall.flv";
    ASSERT_EQ(::mkfifo(input.c_str(), 0644), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The forked copy plays a whole program: it installs the termination cleanup, starts one
    // conversion, sends the child's pid back through the pipe and pauses until a signal ends it.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // A small program of ours: the cleanup installed, one conversion
        // started, then it waits to be ended.
        ::close(ready[0]);
        InstallTerminationCleanup();
        TConvertProcess process;
        process.Active = true;
        process.InputFile = input;
        process.OutputFile = dir.path().toStdString() + "/out.mp3";
        process.Arguments = PresetArguments(kMp3Preset);
        process.Start();
        const pid_t child = process.ChildPid();
        // The pid is written as raw bytes. Both sides are the same program, so the parent reads it
        // back with the same size.
        [[maybe_unused]] auto n = ::write(ready[1], &child, sizeof child);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    pid_t child = 0;
    ASSERT_EQ(::read(ready[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(ready[0]);
    ASSERT_GT(child, 0);
    // Two entries while running: the FIFO input and the temporary output.
    EXPECT_EQ(OtherFiles(dir, {}).size(), 2u) << "the input and the temporary output";

    ASSERT_EQ(::kill(program, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    // The cleanup must not swallow the signal: the program still dies by SIGTERM.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "the signal still ends the program";
    // The converter was the forked program's child, not this process's, so waitpid cannot be used.
    // kill with signal 0 fails once the pid no longer exists.
    EXPECT_TRUE(PumpUntil([&] { return ::kill(child, 0) != 0; }, 5000)) << "the converter runs on as an orphan";
    // Only the FIFO is left, so the temporary output was removed as well.
    EXPECT_EQ(OtherFiles(dir, {}), std::vector<std::string>{"stall.flv"});
}

TEST(ConvertProcessLifetime, DestructorDuringAConversionReapsTheChild) {
    QTemporaryDir dir;
    const std::string fifo = dir.path().toStdString() + "/stall.flv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    RecordCollector window;
    pid_t pid = 0;
    // Both an active and an inactive converter are destroyed while their child blocks on the FIFO.
    // In either case the child must be reaped by the time the destructor returns.
    for (bool active : {true, false}) {
        {
            TConvertProcess process;
            process.Active = active;
            process.InputFile = fifo;
            process.OutputFile = dir.path().toStdString() + "/out.mp3";
            process.NotifyWindow = &window;
            process.Start();
            pid = process.ChildPid();
            ASSERT_GT(pid, 0);
            PumpFor(120); // the child and its watcher get going
        }
        EXPECT_TRUE(Reaped(pid)) << "active " << active;
    }
    // A destroyed converter posts nothing: give it the time to.
    EXPECT_FALSE(PumpUntil([&] { return !window.records.empty(); }, 200));
}

// Eight start/stop rounds on one converter. Pumping only on odd rounds means Stop is reached both
// before and after the watcher has started waiting.
TEST(ConvertProcessLifetime, RepeatedStartAndStopLeaveNoDescriptorOrChildBehind) {
    QTemporaryDir dir;
    const std::string fifo = dir.path().toStdString() + "/stall.flv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    RecordCollector window;
    const int before = OpenDescriptors();
    std::vector<pid_t> children;
    {
        TConvertProcess process;
        for (int i = 0; i < 8; ++i) {
            process.Active = true;
            process.InputFile = fifo;
            process.OutputFile = dir.path().toStdString() + "/out.mp3";
            process.NotifyWindow = &window;
            process.Start();
            children.push_back(process.ChildPid());
            if (i % 2)
                PumpFor(30); // let the watcher reach its wait now and then
            process.Stop(0);
        }
    }
    for (pid_t pid : children)
        EXPECT_TRUE(Reaped(pid)) << pid;
    // An equal count after the converter is destroyed shows no pipe or watcher descriptor piles up
    // across rounds.
    EXPECT_EQ(OpenDescriptors(), before);
    // Stopped jobs post nothing: give them the time to.
    EXPECT_FALSE(PumpUntil([&] { return !window.records.empty(); }, 150));
}

struct NameCase {
    const char* name;
    std::string input; // file name inside the work folder
    std::string output;
    bool relative; // run from inside the work folder with relative names
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class UnsafeNameTest : public ConvertProcessTest, public ::testing::WithParamInterface<NameCase> {};

// The shared clip is hard-linked under the awkward name, so only the name differs between cases.
TEST_P(UnsafeNameTest, ConvertsExactlyTheNamedFiles) {
    const auto& c = GetParam();
    ASSERT_EQ(::link(clip_.c_str(), Path(c.input).c_str()), 0) << Path(c.input);
    // get_current_dir_name returns malloc'd memory, hence the free below. The old working folder
    // is restored before the ASSERT, so a failure does not leave later tests in the wrong folder.
    char* savedCwd = ::get_current_dir_name();
    if (c.relative) {
        ASSERT_EQ(::chdir(dir_.path().toStdString().c_str()), 0);
    }
    StartJob(c.relative ? c.input : Path(c.input), c.relative ? c.output : Path(c.output));
    const bool ended = WaitForEnd();
    if (c.relative) {
        EXPECT_EQ(::chdir(savedCwd), 0);
    }
    ::free(savedCwd);
    ASSERT_TRUE(ended);
    EXPECT_EQ(window_.Ends()[0].status, ConvertStatus::Done);
    EXPECT_GT(FileSize(Path(c.output)), 1000);
    // Nothing else appeared: no file made from a piece of a name.
    const QStringList entries = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(entries.size(), 2) << entries.join(", ").toStdString();
}

// The relative cases use bare names that start with a dash or contain a colon. The command-line
// test shows these get a "./" prefix in the argument vector.
INSTANTIATE_TEST_SUITE_P(Names, UnsafeNameTest,
                         ::testing::Values(NameCase{"Blanks", "my clip  one.mp4", "my clip  one.mp3", false},
                                           NameCase{"Quotes", R"(say "hi" it's.mp4)", R"(say "hi" it's.mp3)", false},
                                           NameCase{"Dollar", "$HOME $(touch x) `id`.mp4", "$HOME $(touch x) `id`.mp3",
                                                    false},
                                           NameCase{"Semicolon", "a;b && c | d > e.mp4", "a;b && c | d > e.mp3", false},
                                           NameCase{"LeadingDash", "-y.mp4", "-y.mp3", false},
                                           NameCase{"RelativeLeadingDash", "-i.mp4", "-f.mp3", true},
                                           NameCase{"RelativeProtocolLookalike", "pipe:1.mp4", "file:x.mp3", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
