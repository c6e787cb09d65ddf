/*
 * Runs the converter as a child process for one file, has it write a temporary file beside the
 * output, and turns what it prints into progress and end records posted to NotifyWindow. Start
 * checks the output path, asks about overwriting, reserves the temporary, makes three pipes,
 * spawns the child from an argument vector and hands duplicated descriptors to a new
 * TConvertThread watcher. The watcher calls ReadStdOut, ReadStdErr and ProcessEnded back on the
 * owning thread. Read bytes go through lines_ to ParseLine, which records the duration and turns
 * "time=" values into percent and times. ProcessEnded reaps the child, checks the file and either
 * gives the temporary the output's name or removes it.
 */
#include "convert/convert_process.h"

#include "common/file_probe.h"
#include "common/message_box.h"
#include "common/text.h"
#include "common/two_digits.h"
#include "convert/convert_thread.h"
#include "convert/converter_leftovers.h"
#include "convert/media_check.h"
#include "convert/termination_cleanup.h"
#include "platform/child_process.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace clipvane {

namespace {

// argv[0] of the child and the name FindConverter searches for; BuildCommandLine writes the name
// out itself.
constexpr const char* kConverterName = "ffmpeg";
constexpr const char* kOverwriteQuestion = " has existed,overite it?";
constexpr const char* kCreateProcessError = "Error while creating convert process!";

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The number is appended with no separator of its own, so ("Error on STDIN pipe creation : ", 24)
// gives "Error on STDIN pipe creation : 24".
std::string errorText(const char* message, int code) { return std::string(message) + std::to_string(code); }

constexpr const char* kUnknownFailure = "the converter failed";
// Longest converter line quoted in a failure reason, in bytes.
constexpr std::size_t kMaxMessageBytes = 240;

// Why a child that did not end well failed: how it ended, then what it said last.
std::string exitReason(const std::optional<platform::ExitStatus>& status, const std::string& lastMessage) {
    // With no status at all the reason is the unknown failure; an exit with code 1 and last line
    // "Invalid data" gives "the converter exited with code 1: Invalid data".
    std::string reason;
    if (status && status->exited)
        reason = "the converter exited with code " + std::to_string(status->code);
    else if (status && status->signalled)
        reason = "the converter was ended by signal " + std::to_string(status->signal);
    else
        reason = kUnknownFailure;
    if (!lastMessage.empty())
        reason += ": " + lastMessage;
    return reason;
}

// A decimal integer with an optional sign and nothing else; 0 otherwise.
std::int64_t decimalOrZero(std::string_view text) {
    // "+7" gives 7, "-7" gives -7, while "-", "" and "7a" all give 0.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return 0;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return 0;
        // Returns 0 before value * 10 + 9 could pass INT64_MAX, so a number close to the limit
        // reads as 0 as well.
        if (value > (INT64_MAX - 9) / 10)
            return 0;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// The (up to) two characters just before position `pos`.
std::int64_t twoBefore(const std::string& text, std::size_t pos) {
    // With pos below 2 only the characters from the start are taken; for "00:03" and the colon at
    // 2 this reads "00".
    const std::size_t from = pos >= 2 ? pos - 2 : 0;
    return decimalOrZero(std::string_view(text).substr(from, pos - from));
}

// Hours, minutes and seconds of a duration text such as "00:03:25.43, start: ...".
std::int64_t parseDuration(std::string text) {
    // "00:03:25.43, start: 0.0" gives hours 0 from "00", then minutes 3 from "03", then seconds 25
    // from "25" before the dot: 205 in all, with the fraction dropped. Without a colon, hours and
    // minutes stay 0.
    std::int64_t hours = 0, minutes = 0, seconds = 0;
    auto colon = text.find(':');
    if (colon != std::string::npos) {
        hours = twoBefore(text, colon);
        text = text.substr(colon + 1);
    }
    colon = text.find(':');
    if (colon != std::string::npos) {
        minutes = twoBefore(text, colon);
        text = text.substr(colon + 1);
    }
    const auto dot = text.find('.');
    if (dot != std::string::npos)
        seconds = twoBefore(text, dot);
    return hours * 3600 + minutes * 60 + seconds;
}

bool allDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// "63.40" -> 63; the whole part must be plain digits.
std::int64_t wholeSeconds(std::string_view s) {
    const std::string_view whole = s.substr(0, s.find('.'));
    return allDigits(whole) ? decimalOrZero(whole) : 0;
}

// Whole seconds of a running time: "63.40" (seconds) or "00:01:05.20"
// (hours, minutes, seconds; today's converters write this form) or "01:05.20".
// Anything else, negative times included, gives 0.
std::int64_t parseRunningTime(std::string_view text) {
    std::size_t end = 0;
    // The token stops at the first space or control byte, so "63.40 bitrate=..." yields "63.40".
    while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ')
        ++end;
    const std::string_view token = text.substr(0, end);
    if (token.find(':') == std::string_view::npos)
        return wholeSeconds(token);
    std::string_view pieces[3];
    std::size_t count = 0;
    std::size_t start = 0;
    // A fourth colon-separated piece makes the whole value 0. "00:01:05.20" splits into "00", "01"
    // and "05.20", giving (0 * 60 + 1) * 60 + 5 = 65.
    for (;;) {
        if (count == 3)
            return 0;
        const auto colon = token.find(':', start);
        pieces[count++] = token.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    std::int64_t total = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        // A sign or any other non-digit fails allDigits, so "-00:00:01" gives 0. The six-digit
        // limit keeps each piece small before it is multiplied.
        if (!allDigits(pieces[i]) || pieces[i].size() > 6)
            return 0;
        total = total * 60 + decimalOrZero(pieces[i]);
    }
    const std::string_view last = pieces[count - 1];
    // Only the whole part of the last piece must be digits; a fraction after the dot is ignored.
    if (!allDigits(last.substr(0, last.find('.'))))
        return 0;
    return total * 60 + wholeSeconds(last);
}

// A file argument the converter can only read as a local file: a relative
// path gets "./" so that a leading "-" is no option and "name:" no protocol.
std::string fileArgument(const std::string& path) {
    // An empty path becomes "./".
    if (!path.empty() && path[0] == '/')
        return path;
    return "./" + path;
}

} // namespace

TConvertProcess::TConvertProcess()
    : child_(std::make_unique<platform::ChildProcess>()), handOffTarget_(std::make_unique<QObject>()),
      clock_(monotonicSeconds) {}

// JoinFinishedWatchers skips thread_, so DropWatcher has to run first for the current watcher to
// be joined too. With thread_ null, JoinFinishedWatchers(true) joins every watcher left.
TConvertProcess::~TConvertProcess() {
    if (Active) {
        DropWatcher();
        Stop(0);
    }
    DropWatcher();
    JoinFinishedWatchers(true);
    ReleaseChild(true);
    ClosePipes();
    DiscardTemporary();
    // Functors still queued for the watchers go with their target.
    handOffTarget_.reset();
}

// An empty Clock brings back the monotonic default.
void TConvertProcess::SetClock(Clock clock) { clock_ = clock ? std::move(clock) : Clock(monotonicSeconds); }

std::uint64_t TConvertProcess::WatcherIdleWaits() const { return thread_ ? thread_->IdleWaits() : 0; }

int TConvertProcess::ChildPid() const { return child_->Held() ? static_cast<int>(child_->Pid()) : 0; }

std::string TConvertProcess::BuildCommandLine(const std::string& input, const std::string& output,
                                              const std::string& arguments, bool overwrite) {
    // For display only: the file names are quoted but not escaped.
    std::string line = "ffmpeg ";
    if (overwrite)
        line += "-y ";
    line += "-i \"";
    line += input;
    line += "\" ";
    // Arguments is expected to end in a blank, so no space is added before the output's quote.
    line += arguments;
    line += "\"";
    line += output;
    line += "\"";
    return line;
}

std::vector<std::string> TConvertProcess::BuildCommandArguments(const std::string& input, const std::string& output,
                                                                const std::string& arguments, bool overwrite) {
    std::vector<std::string> argv{kConverterName};
    if (overwrite)
        argv.emplace_back("-y");
    argv.emplace_back("-i");
    argv.push_back(fileArgument(input));
    // The preset is split at single spaces only. Runs of blanks make no empty arguments and quotes
    // are not interpreted, so "-c:v libx264 " gives "-c:v" and "libx264".
    std::size_t start = 0;
    while (start < arguments.size()) {
        auto blank = arguments.find(' ', start);
        if (blank == std::string::npos)
            blank = arguments.size();
        if (blank > start)
            argv.push_back(arguments.substr(start, blank - start));
        start = blank + 1;
    }
    argv.push_back(fileArgument(output));
    return argv;
}

std::string TConvertProcess::FindConverter() { return platform::FindProgram(kConverterName); }

void TConvertProcess::DropWatcher() {
    // RequestStop does not wait; the watcher stays in watchers_ until JoinFinishedWatchers removes
    // it.
    if (thread_) {
        thread_->RequestStop();
        thread_ = nullptr;
    }
}

void TConvertProcess::JoinFinishedWatchers(bool all) {
    for (auto it = watchers_.begin(); it != watchers_.end();) {
        // The current watcher is never joined here. With all false, only watchers that report
        // Finished are erased, so this call does not wait.
        if (it->get() != thread_ && (all || (*it)->Finished()))
            it = watchers_.erase(it); // joins
        else
            ++it;
    }
}

void TConvertProcess::ReleaseChild(bool kill) {
    if (!child_->Held())
        return;
    if (kill)
        child_->KillAndWait();
    else
        child_->Wait();
}

// ProcessEnded clears temporaryOutput_ before calling this on success, so a committed output is
// never unlinked here.
void TConvertProcess::DiscardTemporary() {
    UnregisterForTermination(terminationSlot_);
    terminationSlot_ = -1;
    ReleaseConverterTemporary(temporaryMarkFd_);
    temporaryMarkFd_ = -1;
    if (!temporaryOutput_.empty())
        ::unlink(temporaryOutput_.c_str());
    temporaryOutput_.clear();
}

void TConvertProcess::Start() {
    // A job still running from an earlier Start would otherwise keep its
    // child and pipes with nobody to end them.
    DropWatcher();
    JoinFinishedWatchers(false);
    if (child_->Held()) {
        ReleaseChild(true);
        ClosePipes();
    }
    DiscardTemporary();

    // The converter truncates its output before it reads the input: the same
    // file under another spelling would be destroyed, so that is a failure
    // before anything is asked or started. A folder or a FIFO in the output's
    // place can never become the output (and a FIFO would hang the child).
    if (IsSameFile(InputFile, OutputFile)) {
        PostState(ConvertStatus::Failed, "the output would replace the input file");
        return;
    }
    if (IsSpecialFile(OutputFile)) {
        PostState(ConvertStatus::Failed, OutputFile + ": not a regular file");
        return;
    }

    // This only changes the displayed command line; the child is always started with -y.
    bool overwrite = false;
    if (FileExists(OutputFile)) {
        MessageRequest question;
        question.text = OutputFile + kOverwriteQuestion;
        question.icon = MsgIcon::Information;
        question.buttons = MsgButtons::YesNo;
        question.defaultButton = MsgResult::Yes;
        // Any answer other than Yes ends the job as Done, not Failed.
        if (CurrentMessageBoxes().Show(question) != MsgResult::Yes) {
            PostState(ConvertStatus::Done);
            return;
        }
        if (IsFileLocked(OutputFile)) {
            PostState(ConvertStatus::FileInUse);
            return;
        }
        overwrite = true;
    }

    std::string error;
    temporaryOutput_ = CreateTemporaryBeside(OutputFile, error);
    if (temporaryOutput_.empty()) {
        PostState(ConvertStatus::Failed, error);
        return;
    }
    // The slot is registered with pid 0; SetTerminationChild fills in the pid once the child
    // exists.
    terminationSlot_ = RegisterForTermination(0, temporaryOutput_);
    temporaryMarkFd_ = MarkConverterTemporary(temporaryOutput_);

    CreatePipes();
    // The displayed line names the real output and the real overwrite choice, while argv names the
    // temporary.
    commandLine_ = BuildCommandLine(InputFile, OutputFile, Arguments, overwrite);
    // The temporary file exists already (it reserves the name): -y lets the
    // child write it without asking.
    const auto argv = BuildCommandArguments(InputFile, temporaryOutput_, Arguments, true);
    // Per-job parse state is reset so that no duration, last message or partial line is carried
    // over from an earlier job.
    duration_ = 0;
    startTime_ = clock_();
    lines_.Clear();
    lastMessage_.clear();

    const std::string program = FindConverter();
    // Without a program, err stays ENOENT and stage stays Process, so the default case throws
    // "Error while creating convert process!2".
    int err = ENOENT;
    platform::SpawnStage stage = platform::SpawnStage::Process;
    if (!program.empty())
        err = child_->Spawn(program, argv, {StdInRead, StdOutWrite, StdErrWrite}, &stage);
    if (err != 0) {
        ClosePipes();
        DiscardTemporary();
        // Pipes and the temporary are released before the throw, so nothing stays reserved for a
        // job that never ran.
        switch (stage) {
        case platform::SpawnStage::StdIn: throw EConvertError(errorText("Error on STDIN pipe duplication : ", err));
        case platform::SpawnStage::StdOut: throw EConvertError(errorText("Error on STDOUT pipe duplication : ", err));
        case platform::SpawnStage::StdErr: throw EConvertError(errorText("Error on STDERR pipe duplication : ", err));
        default: throw EConvertError(errorText(kCreateProcessError, err));
        }
    }
    SetTerminationChild(terminationSlot_, child_->Pid());

    // The watcher gets descriptors of its own, so closing ours never leaves it
    // looking at a number that has meanwhile been reused.
    const int outFd = ::fcntl(StdOutRead, F_DUPFD_CLOEXEC, 0);
    // The second dup is only tried when the first worked. A pid descriptor is only duplicated when
    // the child has one.
    const int errFd = outFd < 0 ? -1 : ::fcntl(StdErrRead, F_DUPFD_CLOEXEC, 0);
    const int pidFd = child_->PidFd() >= 0 ? child_->DupPidFd() : -1;
    // On any failed duplicate, the ones obtained are closed and the child is killed and reaped, so
    // no half-built job is left behind.
    if (outFd < 0 || errFd < 0 || (child_->PidFd() >= 0 && pidFd < 0)) {
        err = errno;
        for (int fd : {outFd, errFd, pidFd})
            if (fd >= 0)
                ::close(fd);
        ReleaseChild(true);
        ClosePipes();
        DiscardTemporary();
        throw EConvertError(errorText(kCreateProcessError, err));
    }
    try {
        watchers_.push_back(
            std::make_unique<TConvertThread>(this, handOffTarget_.get(), outFd, errFd, pidFd, child_->Pid()));
    } catch (const std::system_error& e) {
        // No thread to be had: the watcher has closed its descriptors.
        ReleaseChild(true);
        ClosePipes();
        DiscardTemporary();
        throw EConvertError(errorText(kCreateProcessError, e.code().value()));
    }
    // thread_ is set only after the watcher was created and stored.
    thread_ = watchers_.back().get();
}

void TConvertProcess::Stop(std::uint32_t /*exitCode*/) {
    if (!Active)
        return;
    // Active is cleared first, so a second Stop does nothing. The dropped watcher is joined here
    // only if it has already finished, or later by another join.
    Active = false;
    DropWatcher();
    ClosePipes();
    ReleaseChild(true);
    DiscardTemporary();
    JoinFinishedWatchers(false);
}

void TConvertProcess::CreatePipes() {
    struct PipeSlot {
        int* read;
        int* write;
        const char* message;
    } pipes[] = {{&StdInRead, &StdInWrite, "Error on STDIN pipe creation : "},
                 {&StdOutRead, &StdOutWrite, "Error on STDOUT pipe creation : "},
                 {&StdErrRead, &StdErrWrite, "Error on STDERR pipe creation : "}};
    // Descriptors from an earlier job are closed first. A failure part way closes the pipes
    // already made before throwing.
    ClosePipes();
    for (auto& p : pipes) {
        int fds[2] = {-1, -1};
        const int err = platform::OpenPipe(fds);
        if (err != 0) {
            ClosePipes();
            throw EConvertError(errorText(p.message, err));
        }
        *p.read = fds[0];
        *p.write = fds[1];
    }
}

void TConvertProcess::ClosePipes() {
    // Each slot is reset to -1, so calling this again closes nothing twice.
    for (int* fd : {&StdInRead, &StdInWrite, &StdOutRead, &StdOutWrite, &StdErrRead, &StdErrWrite}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void TConvertProcess::ReadStdOut() { ReadPipe(StdOutRead, "Error reading STDOUT pipe : "); }

void TConvertProcess::ReadStdErr() { ReadPipe(StdErrRead, "Error reading STDERR pipe : "); }

void TConvertProcess::ReadPipe(int fd, const char* failureText) {
    // The buffer is sized from BytesAvailable, which the watcher set; only the bytes actually read
    // are parsed.
    std::string buffer(BytesAvailable, '\0');
    ssize_t got;
    do {
        // A closed descriptor fails like a read with EBADF. A read cut short by a signal is
        // retried.
        got = fd < 0 ? (errno = EBADF, -1) : ::read(fd, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int err = errno;
        // The watcher is dropped before the throw, so no further hand-offs come for this job.
        DropWatcher();
        throw EConvertError(errorText(failureText, err));
    }
    ParseOutput(buffer.data(), static_cast<std::size_t>(got));
}

void TConvertProcess::ProcessEnded() {
    DropWatcher();
    // A last line without a line end is parsed before the exit status is judged, so it can still
    // become lastMessage_.
    lines_.Finish([this](const std::string& line) { ParseLine(line); });
    ClosePipes();
    const auto ended = child_->Wait();
    std::string error;
    // The temporary output loses the mark of a file being written before
    // anything else happens to it.
    ReleaseConverterTemporary(temporaryMarkFd_);
    temporaryMarkFd_ = -1;
    // Checks run in order: how the child ended, then whether the file is whole (duration -1 when
    // none was read), then giving it the output's name. The first failure found sets the reason.
    if (!ended || !ended->Success()) {
        error = exitReason(ended, lastMessage_);
    } else if (const MediaCheck check = CheckConvertedFile(temporaryOutput_, duration_ > 0 ? duration_ : -1);
               !check.ok) {
        // A converter that said it succeeded may still have left a cut file.
        error = std::string(kFileDamaged) + ": " + check.reason;
    } else if (!CommitTemporary(temporaryOutput_, OutputFile, error) && error.empty()) {
        // Only a whole output takes the output's name.
        error = OutputFile + ": the converted file could not take its name";
    }
    // On Done the temporary now has the output's name, so its path is cleared and DiscardTemporary
    // unlinks nothing.
    const ConvertStatus status = error.empty() ? ConvertStatus::Done : ConvertStatus::Failed;
    if (status == ConvertStatus::Done)
        temporaryOutput_.clear();
    DiscardTemporary();
    PostState(status, std::move(error));
}

void TConvertProcess::PostState(ConvertStatus status, std::string reason) {
    auto info = std::make_unique<TProcessInfo>();
    info->Percent = kConvertEndPercent;
    info->Status = status;
    if (status == ConvertStatus::Failed)
        info->Reason = reason.empty() ? std::string(kUnknownFailure) : std::move(reason);
    // NotifyWindow is a QPointer: once the window is gone it gives null and the record is dropped.
    if (QObject* receiver = NotifyWindow.data())
        PostWindowMessage(receiver, WM_CONVERT_STATE, 0, std::move(info));
}

void TConvertProcess::ParseOutput(const char* buffer, std::size_t count) {
    if (!buffer)
        return;
    lines_.Put(buffer, count, [this](const std::string& line) { ParseLine(line); });
}

void TConvertProcess::ParseLine(const std::string& line) {
    // Blank lines leave lastMessage_ as it was.
    if (TrimControl(line).empty())
        return;
    // Markers are looked up in the lowered copy, but values are taken from the original line at
    // the same offset, since ASCII lowering keeps byte positions.
    const std::string lower = LowerAscii(line);

    static constexpr std::string_view kDurationMarker = "duration:";
    if (const auto pos = lower.find(kDurationMarker); pos != std::string::npos) {
        // Only spaces: the converter pads the value with them.
        const std::string_view value = std::string_view(line).substr(pos + kDurationMarker.size());
        duration_ = parseDuration(std::string(TrimOnly(value, " ")));
        // Elapsed time is counted from the duration line, not from Start.
        startTime_ = clock_();
    }

    static constexpr std::string_view kTimeMarker = "time=";
    const auto pos = lower.find(kTimeMarker);
    // Any non-blank line without "time=" replaces lastMessage_, capped at kMaxMessageBytes bytes.
    if (pos == std::string::npos) {
        // What the converter said last is, when it fails, why.
        lastMessage_ = std::string(TrimControl(line).substr(0, kMaxMessageBytes));
        return;
    }
    const std::int64_t running = parseRunningTime(std::string_view(line).substr(pos + kTimeMarker.size()));
    // The upper bound keeps running * 100 from overflowing.
    if (running <= 0 || duration_ <= 0 || running > INT64_MAX / 100)
        return;
    // With running 65 and duration 205, percent is 6500 / 205 = 31; a result outside 1 to 100
    // posts nothing.
    const std::int64_t percent = running * 100 / duration_;
    if (percent < 1 || percent > 100)
        return;

    double seconds = clock_() - startTime_;
    // A clock that goes backwards or gives NaN counts as 0 seconds.
    if (!(seconds > 0))
        seconds = 0;
    const auto elapsed = static_cast<std::int64_t>(std::nearbyint(seconds));
    // Estimated total time is elapsed * 100 / percent: 20 s at 31 % gives 64.5, which rounds to 65
    // and shows as "01:05".
    const auto estimated =
        static_cast<std::int64_t>(std::nearbyint(static_cast<double>(elapsed) * 100.0 / static_cast<double>(percent)));
    // Minutes are not folded into hours, so 3725 seconds have 62 minutes.
    auto minutesSeconds = [](std::int64_t total) {
        return TwoDigits(static_cast<std::int32_t>(total / 60)) + ":" +
               TwoDigits(static_cast<std::int32_t>(total % 60));
    };
    auto info = std::make_unique<TProcessInfo>();
    info->Percent = static_cast<std::int32_t>(percent);
    info->TimeElapsed = minutesSeconds(elapsed);
    info->TimeEstimated = minutesSeconds(estimated);
    // Progress records carry Done, with Percent telling them apart from end records.
    info->Status = ConvertStatus::Done;
    if (QObject* receiver = NotifyWindow.data())
        PostWindowMessage(receiver, WM_CONVERT_STATE, 0, std::move(info));
}

} // namespace clipvane
