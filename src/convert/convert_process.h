#pragma once
// The converter: runs ffmpeg as a child process for one file at a time and
// posts progress and end records (TProcessInfo, message WM_CONVERT_STATE) to
// the window that asked for the job.
//
// Threads: a TConvertProcess lives on the thread that created it (the UI
// thread) and every public call is made there. Per running child one watcher
// (TConvertThread) only asks the pipes how many bytes wait and waits on the
// child; reading, parsing and posting happen on the owning thread through a
// blocking hand-off, so records reach NotifyWindow in order and from that
// thread. The converter owns its watchers, the pipes and the child; a posted
// record belongs to the event until the receiver takes it.

#include "common/message_numbers.h"
#include "convert/output_lines.h"
#include "platform/window_message.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace clipvane {

namespace platform {
class ChildProcess;
}

// Percent of an end record; progress records carry 1 to 100.
inline constexpr int kConvertEndPercent = 1000;

// How a job ended, in an end record; progress records carry Done. The
// numbers are those the converter's records have always carried.
enum class ConvertStatus : std::int32_t {
    Done = 0,      // the child ended well, or the user declined to overwrite
    FileInUse = 2, // the output is in use; nothing was started
    Failed = 3,    // the child exited non-zero or was killed by a signal,
                   // or the output is the input itself (nothing started)
};

constexpr std::int32_t NumberOf(ConvertStatus status) { return static_cast<std::int32_t>(status); }

inline constexpr const char* kConvertFileInUseMessage =
    "Video file will be created may be used, convert process failed!";

// A progress record (Percent 1..100, both times "mm:ss") or an end record
// (Percent kConvertEndPercent, empty times, Status as above).
class TProcessInfo final : public MessagePayload {
public:
    std::int32_t Percent = 0;
    std::string TimeElapsed;
    std::string TimeEstimated;
    ConvertStatus Status = ConvertStatus::Done;
    // Why a Failed end record failed, in a few words ("the converter exited
    // with code 1: ..."); never empty then, empty otherwise.
    std::string Reason;
};

// A failure of Start or of a pipe read: a fixed message followed by the
// system error number.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TConvertThread;

class TConvertProcess {
public:
    // Seconds on a monotonic scale; replaceable so tests can drive elapsed time.
    using Clock = std::function<double()>;

    TConvertProcess();
    // Asks any watcher to stop, stops a running job, kills and reaps any child
    // still held, and waits for the watchers to finish (at most one idle wait).
    ~TConvertProcess();
    TConvertProcess(const TConvertProcess&) = delete;
    TConvertProcess& operator=(const TConvertProcess&) = delete;

    // The job, filled in by the caller before Start.
    bool Active = false;            // set by the caller; cleared only by Stop
    std::string InputFile;          // full path of the file to convert
    std::string OutputFile;         // full path of the file to create
    QPointer<QObject> NotifyWindow; // receives WM_CONVERT_STATE; records to a vanished window are dropped
    std::string Arguments;          // preset argument string, ending in a blank

    // Starts the job. A child still held from an earlier Start is ended
    // first. May post an end record at once instead of starting a child: the
    // output is the input itself or something no file may replace (a folder,
    // a FIFO: Failed), the overwrite question (through common/message_box.h)
    // is answered No (Done), the output is in use (FileInUse), or no file can
    // be made in the output's folder (Failed). The child writes to a
    // temporary file beside the output, which takes the output's name only
    // when the child ends well (replacing a file or link there, never
    // following it); on failure or Stop it is removed and an earlier file of
    // that name stays as it was. Throws EConvertError when pipes or the child
    // cannot be created; nothing is posted then.
    void Start();
    // Ends the job at once when Active: kills the child (and reaps it); no end
    // record follows. Does nothing when not Active. POSIX has no way to impose
    // an exit code from outside, so `exitCode` is accepted for the callers'
    // sake and the child is killed by a signal.
    void Stop(std::uint32_t exitCode = 0);

    // Command line of the last Start that got as far as building one, as a
    // text for display; the child itself gets BuildCommandArguments, never a shell.
    const std::string& CommandLine() const { return commandLine_; }
    // The text form: ffmpeg [-y ]-i "input" arguments"output".
    static std::string BuildCommandLine(const std::string& input, const std::string& output,
                                        const std::string& arguments, bool overwrite);
    // The argument vector the child is started with: each file one argument
    // (made unmistakable as a file for the converter), the preset split at blanks.
    static std::vector<std::string> BuildCommandArguments(const std::string& input, const std::string& output,
                                                          const std::string& arguments, bool overwrite);
    // Full path of the converter program: the program's own folder first,
    // then PATH (never the current folder); empty when there is none.
    static std::string FindConverter();

    // Parses a chunk of the converter's output and posts a progress record
    // when it finds a usable running time. An unterminated last line is kept
    // and completed by the next chunk.
    void ParseOutput(const char* buffer, std::size_t count);

    std::int64_t Duration() const { return duration_; }
    // Process id of the running child, 0 when there is none.
    int ChildPid() const;
    bool HasWatcher() const { return thread_ != nullptr; }
    // Idle waits of the current watcher so far (0 without one): its wake-ups
    // while the child writes nothing.
    std::uint64_t WatcherIdleWaits() const;
    void SetClock(Clock clock);

private:
    friend class TConvertThread;

    void CreatePipes();
    void ClosePipes();
    void ReadStdOut();
    void ReadStdErr();
    void ReadPipe(int fd, const char* failureText);
    void ProcessEnded();
    void PostState(ConvertStatus status, std::string reason = {});
    void ParseLine(const std::string& line);
    void DropWatcher();
    void JoinFinishedWatchers(bool all);
    void ReleaseChild(bool kill);
    // Removes the temporary output of the job, if any.
    void DiscardTemporary();

    int StdInRead = -1;
    int StdInWrite = -1;
    int StdOutRead = -1;
    int StdOutWrite = -1;
    int StdErrRead = -1;
    int StdErrWrite = -1;
    std::uint32_t BytesAvailable = 0; // written by the watcher before each hand-off

    std::unique_ptr<platform::ChildProcess> child_;
    TConvertThread* thread_ = nullptr;                      // the current watcher, or none
    std::vector<std::unique_ptr<TConvertThread>> watchers_; // current and retired, until joined
    std::unique_ptr<QObject> handOffTarget_;                // lives on the owning thread
    Clock clock_;
    double startTime_ = 0;
    std::int64_t duration_ = 0;
    ConverterLineReader lines_;
    std::string lastMessage_; // the child's last output line that is no progress line
    std::string commandLine_;
    std::string temporaryOutput_; // what the child writes, until it is whole
    int temporaryMarkFd_ = -1;    // holds the temporary's mark and lock (converter_leftovers.h)
    int terminationSlot_ = -1;
};

} // namespace clipvane
