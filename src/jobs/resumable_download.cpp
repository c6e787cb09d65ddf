#include "jobs/resumable_download.h"

#include "common/partial_file.h"
#include "net/http/file_stream.h"
#include "net/http/http_cli.h"
#include "net/http/http_exception.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace clipvane {

ResumeStep DecideResume(std::int64_t have, const ResumeResponse& response) {
    if (response.status == 206) {
        // Only the part we asked for fits; any other range (or one we did
        // not ask for) cannot be placed in the file.
        return have > 0 && response.rangeFirst == have ? ResumeStep::Append : ResumeStep::StartOver;
    }
    if (IsSuccessStatus(response.status))
        return ResumeStep::Replace;
    if (response.status == 416) {
        // Nothing lies beyond what we have: done if that is the whole file.
        if (have > 0 && response.rangeComplete == have)
            return ResumeStep::Complete;
        return ResumeStep::StartOver;
    }
    return ResumeStep::Refused;
}

int ResumableDownload::RetryPauseMs(int retry) { return 1000 << std::clamp(retry - 1, 0, kMaxRetries - 1); }

ResumableDownload::ResumableDownload(THttpCli& client) : client_(client) {}

// One request: asks for the rest of the partial file when it can be trusted,
// writes what fits, and says how it ended.
struct ResumableDownload::Attempt {
    Attempt(ResumableDownload& owner, const std::string& partialPath) : owner(owner), partialPath(partialPath) {}

    ResumableDownload& owner;
    const std::string& partialPath;
    FileStream file;
    std::int64_t have = 0;
    std::optional<ResumeRecord> record;
    ResumeStep step = ResumeStep::Refused;
    bool headerSeen = false;
    std::int64_t total = -1;
    std::string openError;

    bool open() {
        struct stat st {};
        if (::lstat(partialPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            // Our name, but not our file: a link is dropped, anything else
            // (a folder, a FIFO) is left to the user and fails.
            if (!S_ISLNK(st.st_mode) || ::unlink(partialPath.c_str()) != 0) {
                openError = partialPath + ": not a regular file";
                return false;
            }
        }
        const std::int64_t size = RegularFileSize(partialPath);
        have = size;
        record = have > 0 ? LoadResumeRecord(partialPath) : std::nullopt;
        if (!record || record->IfRangeValue().empty())
            have = 0; // what we cannot check against the server is asked for again, whole
        // What is there stays until an answer's body replaces it: a try that
        // brings nothing must not cost what an earlier one brought.
        const auto mode = size >= 0 ? FileStream::Mode::OpenExisting : FileStream::Mode::CreateTruncate;
        if (!file.Open(partialPath, mode)) {
            openError = std::strerror(errno);
            return false;
        }
        file.Seek(have);
        return true;
    }

    // At the end of each header (relocations included): what the answer
    // means for the file, and whether its body goes into it.
    void headerEnded(THttpCli& client) {
        const ResponseHead& head = client.ReceivedHead();
        ResumeResponse response{.status = client.StatusCode()};
        if (head.contentRange) {
            response.rangeFirst = head.contentRange->satisfied ? head.contentRange->first : -1;
            response.rangeComplete = head.contentRange->complete;
        }
        if (client.StatusCode() >= 300 && client.StatusCode() <= 399) {
            client.ReceiveStream = nullptr; // a relocation's own body is nobody's
            // The new address is asked for the same part (the client sends
            // a range once per request).
            if (have > 0)
                client.ContentRangeBegin = std::to_string(have);
            return;
        }
        headerSeen = true;
        step = DecideResume(have, response);
        switch (step) {
        case ResumeStep::Append:
            file.Seek(have);
            total = response.rangeComplete;
            client.ReceiveStream = &file;
            break;
        case ResumeStep::Replace: {
            file.SetSize(0);
            file.Seek(0);
            have = 0;
            total = client.ContentLength();
            client.ReceiveStream = &file;
            ResumeRecord fresh{.entityTag = head.entityTag, .lastModified = head.lastModified, .totalLength = total};
            std::string error;
            if (fresh.IfRangeValue().empty() || !SaveResumeRecord(partialPath, fresh, error))
                RemoveResumeRecord(partialPath);
            break;
        }
        default: client.ReceiveStream = nullptr; break;
        }
        if (client.ReceiveStream && owner.onBodyBegin)
            owner.onBodyBegin(have, total);
    }
};

ResumableDownload::Outcome ResumableDownload::Run(const std::string& partialPath) {
    Outcome outcome;
    bool restarted = false;
    int retriesInARow = 0;
    std::int64_t largestSize = -1; // the most the partial file held after a try
    for (;;) {
        Attempt attempt(*this, partialPath);
        if (!attempt.open()) {
            outcome.end = End::Failed;
            outcome.reason = attempt.openError;
            return outcome;
        }
        const bool askRest = attempt.have > 0;
        if (largestSize < 0)
            largestSize = attempt.have;

        const auto savedHeaderEnd = client_.OnHeaderEnd;
        const auto savedBeforeSend = client_.OnBeforeHeaderSend;
        const std::string ifRange = askRest ? attempt.record->IfRangeValue() : std::string();
        client_.ContentRangeBegin = askRest ? std::to_string(attempt.have) : std::string();
        client_.ContentRangeEnd.clear();
        client_.OnBeforeHeaderSend = [&](THttpCli* sender, const std::string& method,
                                         std::vector<std::string>& headers) {
            if (savedBeforeSend)
                savedBeforeSend(sender, method, headers);
            if (!ifRange.empty())
                headers.push_back("If-Range: " + ifRange);
        };
        client_.OnHeaderEnd = [&](THttpCli* sender) {
            // The owner's handler first: what this try found in the file has
            // the last word on the sizes it reports.
            if (savedHeaderEnd)
                savedHeaderEnd(sender);
            attempt.headerEnded(*sender);
        };
        client_.ReceiveStream = &attempt.file;

        bool raised = false;
        try {
            client_.Get();
        } catch (const EHttpException&) {
            raised = true;
        }
        client_.OnHeaderEnd = savedHeaderEnd;
        client_.OnBeforeHeaderSend = savedBeforeSend;
        client_.ReceiveStream = nullptr;
        client_.ContentRangeBegin.clear();

        outcome.size = attempt.file.Size();
        outcome.total = attempt.total;
        attempt.file.Close();
        const int status = client_.StatusCode();
        if (stopped_) {
            outcome.end = End::Stopped;
            return outcome;
        }
        if (attempt.headerSeen && attempt.step == ResumeStep::Complete) {
            outcome.end = End::Done;
            return outcome;
        }
        if (attempt.headerSeen && attempt.step == ResumeStep::StartOver && !restarted) {
            // The server's answer does not fit what we have: once more, whole.
            restarted = true;
            ::truncate(partialPath.c_str(), 0);
            RemoveResumeRecord(partialPath);
            continue;
        }
        if (!raised && !client_.LocalFailure() && IsSuccessStatus(status) && attempt.headerSeen &&
            (attempt.step == ResumeStep::Append || attempt.step == ResumeStep::Replace)) {
            outcome.end = End::Done;
            return outcome;
        }

        outcome.end = End::Failed;
        outcome.serverRefused = !client_.LocalFailure();
        if (client_.LocalFailure()) {
            outcome.reason = client_.ReasonPhrase();
        } else if (attempt.headerSeen && attempt.step == ResumeStep::StartOver) {
            outcome.reason = "the server does not answer with the part asked for";
        } else {
            outcome.reason = std::to_string(status);
            if (!client_.ReasonPhrase().empty())
                outcome.reason += " " + client_.ReasonPhrase();
        }
        if (!IsPassingFailure(client_))
            return outcome;
        // A try that brought new bytes shows the way is open: the next one
        // starts at once and the count of tries begins again. Only tries in
        // a row that bring nothing wait longer and longer, and give up.
        const bool progressed = outcome.size > largestSize;
        largestSize = std::max(largestSize, outcome.size);
        retriesInARow = progressed ? 0 : retriesInARow;
        if (retriesInARow == kMaxRetries)
            return outcome;
        ++retriesInARow;
        ++outcome.retries;
        const int ms = progressed ? 0 : pauseForRetry ? pauseForRetry(retriesInARow) : RetryPauseMs(retriesInARow);
        if (onRetry)
            onRetry(retriesInARow, outcome.reason, ms);
        if (!pause(ms)) {
            outcome.end = End::Stopped;
            return outcome;
        }
    }
}

bool ResumableDownload::pause(int ms) {
    if (stopped_)
        return false;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    pauseLoop_ = &loop;
    loop.exec();
    pauseLoop_ = nullptr;
    return !stopped_;
}

void ResumableDownload::Stop() {
    stopped_ = true;
    if (pauseLoop_)
        pauseLoop_->quit();
    client_.Abort();
}

} // namespace clipvane
