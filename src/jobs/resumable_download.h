#pragma once
// One stream into its partial file, taken up where an earlier attempt left
// off and tried again when the connection drops. The partial file keeps what
// arrived across tries, batches and crashes; a record beside it keeps the
// server's validator, so the rest is only asked for while the file on the
// server is unchanged (Range with If-Range).
//
// User-interface thread only, the client's. Run blocks while it dispatches
// messages (the client's requests and the pauses between tries); Stop, from a
// handler dispatched meanwhile, ends a request or a pause at once. The client
// is the caller's and is set up by it (address, proxy, headers); Run uses its
// ReceiveStream, Range and header events for its own time.

#include <cstdint>
#include <functional>
#include <string>

class QEventLoop;

namespace clipvane {

class THttpCli;

// What a response said, as far as taking up a partial file goes.
struct ResumeResponse {
    int status = 0;
    std::int64_t rangeFirst = -1;    // Content-Range: first byte, -1 when none
    std::int64_t rangeComplete = -1; // Content-Range: the whole length, -1 when unknown
};

// What to do with a partial file of `have` bytes after asking for the rest.
enum class ResumeStep {
    Append,    // the rest follows: write after what is there
    Replace,   // the whole file follows (the server sent it all): write from the start
    StartOver, // the answer does not fit the partial file: drop it and ask again
    Complete,  // the partial file is already the whole file
    Refused,   // an error status: the request failed
};
ResumeStep DecideResume(std::int64_t have, const ResumeResponse& response);

class ResumableDownload {
public:
    // Tries in a row that bring no new byte, and the pause before each: 1,
    // 2, 4, 8, 16 s. After a try that brought bytes, the next starts at once.
    static constexpr int kMaxRetries = 5;
    static int RetryPauseMs(int retry);

    enum class End { Done, Failed, Stopped };
    struct Outcome {
        End end = End::Failed;
        std::string reason;         // the last failure's reason
        std::int64_t size = 0;      // bytes in the partial file at the end
        std::int64_t total = -1;    // the whole length the server announced, -1 unknown
        bool serverRefused = false; // the last answer was an error status
        int retries = 0;            // tries after the first, in all
    };

    explicit ResumableDownload(THttpCli& client);
    ResumableDownload(const ResumableDownload&) = delete;
    ResumableDownload& operator=(const ResumableDownload&) = delete;

    // A body begins: `offset` bytes are already in the file, `total` is the
    // whole length (-1 unknown). Progress is the client's ReceivedCount()
    // plus `offset`.
    std::function<void(std::int64_t offset, std::int64_t total)> onBodyBegin;
    // A try failed and another follows after `pauseMs`: `retry` is the
    // number of the coming retry since the last new byte (1 to kMaxRetries),
    // `reason` what went wrong.
    std::function<void(int retry, const std::string& reason, int pauseMs)> onRetry;
    // Pauses between tries last this long instead of the standard ones
    // (tests that drill many failures).
    std::function<int(int retry)> pauseForRetry;

    // Fetches the client's URL into `partialPath`, creating it when needed.
    Outcome Run(const std::string& partialPath);
    // Ends the running request or pause; Run then returns Stopped.
    void Stop();
    bool Stopped() const { return stopped_; }

private:
    struct Attempt;
    bool pause(int ms);

    THttpCli& client_;
    bool stopped_ = false;
    QEventLoop* pauseLoop_ = nullptr; // the pause between tries, while one runs
};

} // namespace clipvane
