/*
 * Tests the download window and its BatchRunner: small cases emit the runner's signals or send it
 * WM_CONVERT_STATE events and read the widgets, while whole batches run real clips through the
 * real converter under test::RunModalBatch. JobRunnerTest gives every window one host, whose
 * folder is read from out_ when called, and one TConvertProcess, so a callback passed to
 * RunModalBatch can watch converter_.ChildPid() and press Stop, close the window or kill the
 * child. WindowWatcher sees captions, converter records and started entries before the window
 * does; LockHolder locks a file from another process, and processGone waits for a child to be
 * reaped.
 */
#include "jobs/download_window.h"

#include "convert/convert_process.h"
#include "convert/presets.h"
#include "platform/window_message.h"
#include "support/flv_clips.h"
#include "support/pump.h"
#include "support/run_modal_batch.h"
#include "support/scripted_message_boxes.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace clipvane {
namespace {

using test::ScriptedMessageBoxes;

// The preset number handed to PresetArguments for each window makeWindow builds, beside the ".wav"
// output extension.
constexpr int kWavPreset = 8;

// Sees what reaches the window before the window does: every caption it
// takes and every converter record delivered to it.
class WindowWatcher final : public QObject {
public:
    // Made before the batch runs, so nothing earlier is seen; the watcher keeps a reference to the
    // window and must not outlive it.
    explicit WindowWatcher(TfrmDownload& window) : window_(window) {
        window.installEventFilter(this);
        // Converter records go to the runner.
        window.Runner().installEventFilter(this);
        // entry follows the index of each entryStarted signal, which lets a modal callback wait
        // for a given entry before acting.
        QObject::connect(&window.Runner(), &BatchRunner::entryStarted, this,
                         [this](int index, int, const std::string&) { entry = index; });
    }

    // The batch captions in order, without the plain product name that the
    // view shows between entries.
    std::vector<std::string> numbered() const {
        std::vector<std::string> result;
        for (const std::string& c : captions)
            if (c != "Clipvane")
                result.push_back(c);
        return result;
    }

    // Titles in the order taken, with a title that repeats the one just before it kept once.
    std::vector<std::string> captions;
    // How many WM_CONVERT_STATE events were sent or posted to the runner.
    int records = 0;
    // Only written by cases that connect to ProgressBar2; the watcher itself never sets it.
    int maxPercent = 0;
    int entry = -1; // the entry the runner started last

protected:
    // Always returns false, so each event still reaches the window or runner; the watcher only
    // counts and copies.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::WindowTitleChange) {
            const std::string title = window_.windowTitle().toStdString();
            if (captions.empty() || captions.back() != title)
                captions.push_back(title);
        } else if (watched == &window_.Runner() && static_cast<int>(event->type()) == WM_CONVERT_STATE) {
            ++records;
        }
        return false;
    }

private:
    TfrmDownload& window_;
};

// True once `pid` is neither running nor waiting to be reaped.
bool processGone(pid_t pid) {
    // Signal 0 sends nothing and only probes: ESRCH comes back once no process, zombie included,
    // holds the pid, and 500 tries 10 ms apart give up after about five seconds.
    for (int i = 0; i < 500; ++i) {
        if (::kill(pid, 0) == -1 && errno == ESRCH)
            return true;
        QThread::msleep(10);
    }
    return false;
}

std::string readFile(const std::string& path) {
    // A path that cannot be opened reads as an empty string, which the content checks then fail
    // on.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates or truncates the file and writes the bytes as given.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Another process holding an exclusive lock on a file until destroyed.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        // ready carries one byte from child to parent once the lock is held; if the pipe cannot be
        // made, no child is forked and locked() stays false.
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        // The child opens the file itself and takes LOCK_EX; the lock belongs to its descriptor
        // and lasts as long as the child does.
        if (pid_ == 0) {
            const int fd = ::open(path.c_str(), O_RDWR);
            if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) {
                [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
            }
            // The child never returns into the test; it waits for the destructor's SIGKILL.
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        // True only when the child's byte arrived, which it writes after flock succeeds.
        locked_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    // Kills and reaps the child, which drops the lock and leaves no zombie behind.
    ~LockHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Not copyable: a copy would kill and wait on the same pid a second time.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

class JobRunnerTest : public ::testing::Test {
protected:
    // Separate in and out subfolders of a fresh folder; a case that wants outputs beside inputs
    // writes into out_ itself.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        in_ = dir_.path().toStdString() + "/in";
        out_ = dir_.path().toStdString() + "/out";
        ASSERT_EQ(::mkdir(in_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(out_.c_str(), 0700), 0);
    }

    std::unique_ptr<TfrmDownload> makeWindow(const std::vector<std::string>& entries, JobMode mode) {
        // Every window shares host_ and converter_, so converter_.ChildPid(), Active and
        // CommandLine() reflect the window the case made.
        return std::make_unique<TfrmDownload>(
            nullptr, host_, converter_, entries,
            BatchOptions{.mode = mode, .outputExt = ".wav", .convertArgs = PresetArguments(kWavPreset)});
    }

    // Makes a real FLV clip in in_ through test::MakeFlvClip; a failure is recorded but the path
    // is still returned, so the case goes on.
    std::string clip(const std::string& name) {
        const std::string path = in_ + "/" + name;
        EXPECT_TRUE(test::MakeFlvClip(path)) << "ffmpeg could not make " << path;
        return path;
    }

    QTemporaryDir dir_;
    std::string in_;
    std::string out_;
    ScriptedMessageBoxes boxes_;
    TConvertProcess converter_;
    // The output folder is read from out_ at each call, so changing out_ after SetUp, as one case
    // does, changes where outputs go.
    FunctionBatchHost host_{[this] { return out_; }, [] { return VideoQuality::Normal; }, [] { return std::string(); }};
};

// --- Captions and output names ----------------------------------------------

struct CaptionCase {
    const char* name;
    // Zero-based; the caption shows it plus one, so index 2 of 10 reads "(3/10)".
    int index;
    int count;
    const char* caption;
};

class BatchCaptionTest : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(BatchCaptionTest, CountsFromOne) {
    const CaptionCase& c = GetParam();
    TConvertProcess converter;
    FunctionBatchHost host({}, {}, {});
    // count copies of "x" as entries and default options; only the emitted signal decides the
    // caption.
    TfrmDownload window(nullptr, host, converter, std::vector<std::string>(c.count, "x"), {});
    // What the window shows when its runner reports the entry.
    emit window.Runner().entryStarted(c.index, c.count, "http://www.youtube.com/watch?v=x");
    EXPECT_EQ(window.windowTitle().toStdString(), c.caption);
    EXPECT_EQ(window.lUrl->text(), "http://www.youtube.com/watch?v=x");
}

INSTANTIATE_TEST_SUITE_P(Captions, BatchCaptionTest,
                         ::testing::Values(CaptionCase{"FirstOfOne", 0, 1, "Clipvane (1/1)"},
                                           CaptionCase{"ThirdOfTen", 2, 10, "Clipvane (3/10)"},
                                           CaptionCase{"LastOfTwelve", 11, 12, "Clipvane (12/12)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageNote, IsShownOnThePagePanel) {
    TConvertProcess converter;
    FunctionBatchHost host({}, {}, {});
    TfrmDownload window(nullptr, host, converter, {"a"}, {});
    emit window.Runner().pageNote("Unable get html from the url. Please try again later!");
    EXPECT_EQ(window.Label1->text(), "Unable get html from the url. Please try again later!");
}

struct OutputPathCase {
    const char* name;
    const char* folder;
    const char* input;
    const char* extension;
    const char* output;
};

class OutputPathTest : public ::testing::TestWithParam<OutputPathCase> {};

TEST_P(OutputPathTest, FolderThenInputNameWithPresetExtension) {
    const OutputPathCase& c = GetParam();
    TConvertProcess converter;
    FunctionBatchHost host([&] { return std::string(c.folder); }, {}, {});
    TfrmDownload window(nullptr, host, converter, {c.input}, BatchOptions{.outputExt = c.extension});
    EXPECT_EQ(window.Runner().ConvertOutputPath(c.input), c.output);
}

// Only the input's file name is used: "/in/a.b.flv" loses its last ".flv" and takes ".avi" to give
// "/out/a.b.avi", the dot in the folder "/in.d" is no extension, and "/in/.." becomes
// "/out/..mp4", which stays inside the folder.
INSTANTIATE_TEST_SUITE_P(
    Names, OutputPathTest,
    ::testing::Values(OutputPathCase{"AddsDelimiter", "/out", "/in/clip.flv", ".mp4", "/out/clip.mp4"},
                      OutputPathCase{"KeepsDelimiter", "/out/", "/in/clip.flv", ".mp3", "/out/clip.mp3"},
                      OutputPathCase{"OnlyLastDotIsExtension", "/out", "/in/a.b.flv", ".avi", "/out/a.b.avi"},
                      OutputPathCase{"DotInFolderIsNotExtension", "/out", "/in.d/clip", ".wav", "/out/clip.wav"},
                      OutputPathCase{"EmptyExtensionDropsIt", "/out", "/in/clip.flv", "", "/out/clip"},
                      OutputPathCase{"BareNameStaysInFolder", "/out", "clip.flv", ".wma", "/out/clip.wma"},
                      OutputPathCase{"ParentNameCannotEscape", "/out", "/in/..", ".mp4", "/out/..mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The view --------------------------------------------------------------

class ResetViewTest : public ::testing::TestWithParam<JobMode> {};

TEST_P(ResetViewTest, ShowsOnePanelAndClearsTheEntry) {
    const JobMode mode = GetParam();
    TConvertProcess converter;
    FunctionBatchHost host({}, {}, {});
    TfrmDownload window(nullptr, host, converter, {"a"}, BatchOptions{.mode = mode});
    BatchRunner& runner = window.Runner();
    // What the previous entry left on the panels.
    emit runner.entryStarted(0, 1, "a");
    emit runner.transferStarted("name.flv");
    emit runner.transferProgress(TransferProgress{.received = 5, .total = 100, .receivedText = "12 KB"});
    emit runner.conversionProgress(ConversionProgress{.percent = 50});
    ASSERT_EQ(window.windowTitle(), "Clipvane (1/1)");

    // Convert mode resets to the conversion panel, the other modes to the page panel.
    emit runner.viewReset(mode == JobMode::Convert ? RunnerPanel::Conversion : RunnerPanel::Page);

    QFrame* expected = mode == JobMode::Convert ? window.Panel3 : window.Panel1;
    for (QFrame* panel : {window.Panel1, window.Panel2, window.Panel3}) {
        EXPECT_EQ(panel->isVisibleTo(&window), panel == expected);
        EXPECT_EQ(panel->pos(), QPoint(0, 0));
    }
    EXPECT_EQ(window.size(), expected->size());
    EXPECT_TRUE(window.lFileName->text().isEmpty());
    EXPECT_EQ(window.ProgressBar1->value(), 0);
    EXPECT_EQ(window.ProgressBar2->value(), 0);
    EXPECT_TRUE(window.lReceiveData->text().isEmpty());
    EXPECT_EQ(window.windowTitle(), "Clipvane");
}

INSTANTIATE_TEST_SUITE_P(Modes, ResetViewTest,
                         ::testing::Values(JobMode::Download, JobMode::DownloadAndConvert, JobMode::Convert));

// --- Converter records -------------------------------------------------------

struct RecordCase {
    const char* name;
    int percent;
    ConvertStatus status;
    int barAfter;      // ProgressBar2 after the record (starts at 7)
    bool advances;     // the runner moves on to the next entry
    bool inUseMessage; // the file-in-use box is shown
};

class ConvertRecordTest : public ::testing::TestWithParam<RecordCase> {};

// A record reaches the runner as the converter posts it; the window shows
// what the runner makes of it.
TEST_P(ConvertRecordTest, UpdatesViewOrAdvances) {
    const RecordCase& c = GetParam();
    ScriptedMessageBoxes boxes;
    TConvertProcess converter;
    FunctionBatchHost host({}, {}, {});
    // Addresses that no page step takes: an advance skips through them to the end.
    TfrmDownload window(nullptr, host, converter, {"a", "b", "c"}, BatchOptions{.mode = JobMode::Download});
    std::vector<int> started;
    QObject::connect(&window.Runner(), &BatchRunner::entryStarted,
                     [&](int index, int, const std::string&) { started.push_back(index); });
    // A starting value none of the rows writes, so a record that leaves the bar alone still reads
    // 7.
    window.ProgressBar2->setValue(7);
    auto record = std::make_unique<TProcessInfo>();
    record->Percent = c.percent;
    record->Status = c.status;
    // Times are set, and checked below, only on progress records; the end records here carry none.
    if (c.percent != kConvertEndPercent) {
        record->TimeElapsed = "00:12";
        record->TimeEstimated = "01:26";
    }

    // Delivered at once, as the event loop would deliver the converter's post.
    WindowMessage message(WM_CONVERT_STATE, 0, std::move(record));
    // sendEvent delivers at once, so the bar is checked before the pump lets any follow-up step
    // run.
    QCoreApplication::sendEvent(&window.Runner(), &message);
    EXPECT_EQ(window.ProgressBar2->value(), c.barAfter);
    test::PumpFor(50); // the steps that follow
    // Moving on starts entry 1; with no start at all the value is 0, as for a record that keeps
    // the runner on its entry.
    EXPECT_EQ(started.empty() ? 0 : started.front(), c.advances ? 1 : 0);
    if (c.percent != kConvertEndPercent) {
        EXPECT_EQ(window.lTimeElapsed->text(), "00:12");
        EXPECT_EQ(window.lTimeEstimated->text(), "01:26");
    }
    // Asserted, so shown[0] below is only read when the box was expected.
    ASSERT_EQ(boxes.shown.size(), c.inUseMessage ? 1u : 0u);
    if (c.inUseMessage) {
        EXPECT_EQ(boxes.shown[0].text, "Video file will be created may be used, convert process failed!");
        EXPECT_EQ(boxes.shown[0].caption, "Clipvane");
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
        EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::Ok);
    }
    EXPECT_TRUE(window.Runner().Summary().failures.empty());
    EXPECT_EQ(window.Runner().Result(), c.advances ? ModalResult::Cancel : ModalResult::Running)
        << "an advance goes through the two skipped entries to the end";
}

// A progress record with status Done sets the bar to its percent, while
// "ProgressWithStatusLeavesBar" shows 50 with Failed leaving it at 7; either end record leaves the
// bar but moves on, and only the FileInUse one adds the box.
INSTANTIATE_TEST_SUITE_P(
    Records, ConvertRecordTest,
    ::testing::Values(RecordCase{"Progress", 42, ConvertStatus::Done, 42, false, false},
                      RecordCase{"FullProgress", 100, ConvertStatus::Done, 100, false, false},
                      RecordCase{"ProgressWithStatusLeavesBar", 50, ConvertStatus::Failed, 7, false, false},
                      RecordCase{"EndRecord", kConvertEndPercent, ConvertStatus::Done, 7, true, false},
                      RecordCase{"EndRecordFileInUse", kConvertEndPercent, ConvertStatus::FileInUse, 7, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With one entry, the end record leaves nothing to run: the runner asks to close with Cancel and a
// Completed summary.
TEST(ConvertRecordEnd, LastEndRecordAsksToClose) {
    ScriptedMessageBoxes boxes;
    TConvertProcess converter;
    FunctionBatchHost host({}, {}, {});
    TfrmDownload window(nullptr, host, converter, {"a"}, {});
    auto record = std::make_unique<TProcessInfo>();
    record->Percent = kConvertEndPercent;
    // Posted rather than sent, so it is handled only once PumpFor runs the event loop.
    PostWindowMessage(&window.Runner(), WM_CONVERT_STATE, 0, std::move(record));
    test::PumpFor(50);
    EXPECT_EQ(window.Runner().Result(), ModalResult::Cancel);
    EXPECT_EQ(window.Runner().Summary().end, BatchEnd::Completed);
}

// --- Whole batches with the real converter -------------------------------------

TEST_F(JobRunnerTest, LocalFilesConvertInTurnAndAMissingInputIsReported) {
    const std::string a = clip("first.flv");
    const std::string missing = in_ + "/missing.flv";
    // A name with a semicolon and "$HOME" must reach the converter and come out as written, as the
    // check on its .wav below shows.
    const std::string b = clip("third clip; $HOME.flv");
    auto window = makeWindow({a, missing, b}, JobMode::Convert);
    WindowWatcher watcher(*window);
    // Keeps the highest bar value, to show that progress records reached the view during real
    // conversions.
    QObject::connect(window->ProgressBar2, &QProgressBar::valueChanged,
                     [&](int v) { watcher.maxPercent = std::max(watcher.maxPercent, v); });

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    // All three entries get their numbered caption, the failed middle one included.
    EXPECT_EQ(watcher.numbered(), (std::vector<std::string>{"Clipvane (1/3)", "Clipvane (2/3)", "Clipvane (3/3)"}));
    EXPECT_GT(QFile(QString::fromStdString(out_ + "/first.wav")).size(), 1000);
    EXPECT_GT(QFile(QString::fromStdString(out_ + "/third clip; $HOME.wav")).size(), 1000);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out_ + "/missing.wav")));
    EXPECT_GT(watcher.records, 3) << "progress records as well as three end records";
    EXPECT_GT(watcher.maxPercent, 0);
    // After the batch the label still holds the last entry's output name.
    EXPECT_EQ(window->lConvertName->text(), "third clip; $HOME.wav");
    ASSERT_EQ(boxes_.shown.size(), 1u);
    // The line says why: the converter's end and its last words.
    EXPECT_THAT(boxes_.shown[0].text,
                ::testing::StartsWith("Unable convert " + missing + " (the converter exited with code "));
    // The reason ends with the converter's own line about the missing input, then "\r\n".
    EXPECT_THAT(boxes_.shown[0].text, ::testing::EndsWith(missing + ": No such file or directory)\r\n"));
    // A failed input is reported with the Information icon, unlike the Error icon of the
    // file-in-use box.
    EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::Information);
    EXPECT_FALSE(converter_.Active);
}

TEST_F(JobRunnerTest, DecliningToOverwriteStartsNoChildAndGoesOn) {
    const std::string a = clip("a.flv");
    const std::string existing = out_ + "/a.wav";
    writeFile(existing, "keep me");
    // The overwrite question for a.wav gets No.
    boxes_.Answer(MsgResult::No);
    auto window = makeWindow({a}, JobMode::Convert);
    WindowWatcher watcher(*window);

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, existing + " has existed,overite it?");
    EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(readFile(existing), "keep me");
    EXPECT_TRUE(converter_.CommandLine().empty()) << "no child was started";
    // The declined entry still produces exactly one converter record although no child ran.
    EXPECT_EQ(watcher.records, 1);
    // Declining is not counted as a failure.
    EXPECT_TRUE(window->Runner().Summary().failures.empty());
}

TEST_F(JobRunnerTest, OutputLockedByAnotherProcessShowsMessageAndGoesOn) {
    const std::string a = clip("a.flv");
    const std::string b = clip("b.flv");
    const std::string locked = out_ + "/a.wav";
    writeFile(locked, "in use");
    // Another process holds the lock, so the output is in use when the case answers Yes to
    // overwriting it.
    LockHolder holder(locked);
    ASSERT_TRUE(holder.locked());
    boxes_.Answer(MsgResult::Yes);
    auto window = makeWindow({a, b}, JobMode::Convert);

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    // First the question, then the in-use error; the locked file keeps its bytes and b.flv still
    // converts.
    ASSERT_EQ(boxes_.shown.size(), 2u);
    EXPECT_EQ(boxes_.shown[0].text, locked + " has existed,overite it?");
    EXPECT_EQ(boxes_.shown[1].text, "Video file will be created may be used, convert process failed!");
    EXPECT_EQ(boxes_.shown[1].icon, MsgIcon::Error);
    EXPECT_EQ(readFile(locked), "in use");
    EXPECT_GT(QFile(QString::fromStdString(out_ + "/b.wav")).size(), 1000);
    EXPECT_TRUE(window->Runner().Summary().failures.empty());
}

TEST_F(JobRunnerTest, AFileIsNeverConvertedOntoItself) {
    const std::string source = out_ + "/clip.wav";
    writeFile(source, "the user's only copy");
    const std::string b = clip("b.flv");
    // The same folder spelt another way: the converter's own check misses it.
    out_ += "/./";
    auto window = makeWindow({source, b}, JobMode::Convert);

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    EXPECT_EQ(readFile(source), "the user's only copy");
    ASSERT_EQ(boxes_.shown.size(), 1u) << "no overwrite question for the source itself";
    // The output takes a name of its own beside the source; the text is no
    // video, so the converter says so.
    EXPECT_THAT(boxes_.shown[0].text,
                ::testing::StartsWith("Unable convert " + source + " (the converter exited with code "));
    EXPECT_THAT(boxes_.shown[0].text, ::testing::HasSubstr("Invalid data"));
    // The tagged name beside the source is the one the failed conversion would have written.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out_ + "clip [WAV].wav")))
        << "a failed conversion leaves nothing";
    EXPECT_GT(QFile(QString::fromStdString(out_ + "b.wav")).size(), 1000) << "the batch goes on";
}

TEST_F(JobRunnerTest, ConverterThatCannotStartIsReportedAndTheBatchWaitsForStop) {
    const std::string a = clip("a.flv");
    // No converter anywhere on the search path.
    const QByteArray savedPath = qgetenv("PATH");
    // PATH now names only the input folder, which holds clips and no converter program.
    qputenv("PATH", QByteArray::fromStdString(in_));
    auto window = makeWindow({a, a}, JobMode::Convert);
    bool stopped = false;

    // Presses Stop once the first error box has shown, since the batch does not leave the entry by
    // itself.
    const ModalResult result = test::RunModalBatch(*window, [&] {
        if (!stopped && !boxes_.shown.empty()) {
            stopped = true;
            window->bStop->click();
        }
    });
    // Restored before any ASSERT can end the case, so later cases find the converter again.
    qputenv("PATH", savedPath);

    EXPECT_EQ(result, ModalResult::Abort);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    // rfind from position 0 is a prefix test; the full text is printed on failure.
    EXPECT_EQ(boxes_.shown[0].text.rfind("Error while creating convert process!", 0), 0u) << boxes_.shown[0].text;
    EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(window->Runner().Summary().end, BatchEnd::Stopped) << "the batch stays on the entry";
}

// A FIFO nobody writes to keeps the converter waiting for its input for as
// long as the test needs a conversion that is still running.
class RunningConversionTest : public JobRunnerTest {
protected:
    // A fresh FIFO in in_; a mkfifo failure is recorded but the path is still returned.
    std::string stalledInput() {
        const std::string path = in_ + "/stalled.flv";
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
};

TEST_F(RunningConversionTest, ConverterKilledFromOutsideIsReportedAndTheBatchGoesOn) {
    const std::string stalled = stalledInput();
    const std::string good = clip("good.flv");
    // An earlier output under the name the stalled entry will use; the Yes below allows it to be
    // overwritten.
    std::ofstream(out_ + "/stalled.wav") << "the good earlier file";
    boxes_.Answer(MsgResult::Yes); // overwrite it
    auto window = makeWindow({stalled, good}, JobMode::Convert);
    WindowWatcher watcher(*window);
    pid_t child = 0;

    EXPECT_EQ(test::RunModalBatch(*window,
                                  [&] {
                                      // Waits for entry 0 to have a child, then kills it once;
                                      // child stays nonzero, so the callback never kills again.
                                      if (child == 0 && watcher.entry == 0 && converter_.ChildPid() > 0) {
                                          child = converter_.ChildPid();
                                          ::kill(child, SIGKILL); // as the system's memory killer or a user would
                                      }
                                  }),
              ModalResult::Cancel);

    ASSERT_GT(child, 0);
    EXPECT_TRUE(processGone(child));
    ASSERT_EQ(boxes_.shown.size(), 2u) << "the question, then the report";
    EXPECT_THAT(boxes_.shown[1].text,
                ::testing::StartsWith("Unable convert " + stalled + " (the converter was ended by signal 9"));
    // Although overwriting was allowed, the killed conversion leaves the earlier file as it was.
    EXPECT_EQ(readFile(out_ + "/stalled.wav"), "the good earlier file");
    EXPECT_GT(readFile(out_ + "/good.wav").size(), 1000u) << "the next file was still converted";
}

TEST_F(RunningConversionTest, StopKillsTheChildAndReportsEarlierFailures) {
    const std::string missing = in_ + "/gone.flv";
    // The missing input fails first and is reported; the FIFO then keeps the second entry
    // converting.
    auto window = makeWindow({missing, stalledInput()}, JobMode::Convert);
    WindowWatcher watcher(*window);
    pid_t child = 0;
    int recordsAtStop = -1;

    const ModalResult result = test::RunModalBatch(*window, [&] {
        // Waits for entry 1's child, notes how many records were seen so far, and presses Button2.
        if (child == 0 && watcher.entry == 1 && converter_.ChildPid() > 0) {
            child = converter_.ChildPid();
            recordsAtStop = watcher.records;
            window->Button2->click();
        }
    });
    test::PumpFor(300); // late events reach the window after its modal show has returned

    EXPECT_EQ(result, ModalResult::Abort);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(processGone(child)) << "the child still runs or was left a zombie";
    EXPECT_EQ(watcher.records, recordsAtStop) << "no end record after Stop";
    EXPECT_FALSE(converter_.Active);
    // The only box is the report of the first entry's failure.
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_THAT(boxes_.shown[0].text,
                ::testing::StartsWith("Unable convert " + missing + " (the converter exited with code "));
    EXPECT_THAT(boxes_.shown[0].text, ::testing::EndsWith(missing + ": No such file or directory)\r\n"));
}

TEST_F(RunningConversionTest, CloseBoxStopsTheConverter) {
    auto window = makeWindow({stalledInput()}, JobMode::Convert);
    pid_t child = 0;

    // Closes the window while the child runs; close gives Cancel rather than Stop's Abort, yet the
    // child must still be ended.
    const ModalResult result = test::RunModalBatch(*window, [&] {
        if (child == 0 && converter_.ChildPid() > 0) {
            child = converter_.ChildPid();
            window->close();
        }
    });

    EXPECT_EQ(result, ModalResult::Cancel);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(processGone(child));
    EXPECT_FALSE(converter_.Active);
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(JobRunnerTest, EmptyBatchClosesQuietlyInEveryMode) {
    // No entries in any mode: each batch closes with Cancel, raises no box and never starts the
    // converter.
    for (JobMode mode : {JobMode::Download, JobMode::DownloadAndConvert, JobMode::Convert}) {
        auto window = makeWindow({}, mode);
        EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel) << "mode " << NumberOf(mode);
    }
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_TRUE(converter_.CommandLine().empty());
}

} // namespace
} // namespace clipvane
