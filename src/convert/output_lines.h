#pragma once
// Cuts the converter's output into lines as it arrives, in reads of any
// size. A line ends at CR, LF or CR LF: the converter rewrites its progress
// line in place with a bare CR. A CR that ends one read and the LF that
// begins the next make an empty line, which readers skip like any blank
// line. A line that grows past kMaxPendingLine without an end (not the
// converter's output, surely) is handed over as it stands at the end of the
// read that took it there, rather than collected without end.
//
// Pure; one reader per output, used from one thread.

#include <cstddef>
#include <string>

namespace clipvane {

class ConverterLineReader {
public:
    static constexpr std::size_t kMaxPendingLine = 64 * 1024;

    // Calls onLine(const std::string&) for every line that `data` completes,
    // in order; the rest waits for the next read.
    template <typename OnLine> void Put(const char* data, std::size_t count, OnLine&& onLine) {
        // Only the new bytes are searched for line ends: the unfinished line
        // holds none, and searching it again on every read made a long line
        // that arrives in small reads cost the square of its length.
        std::size_t start = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (data[i] != '\r' && data[i] != '\n')
                continue;
            pending_.append(data + start, i - start);
            hand(onLine);
            if (data[i] == '\r' && i + 1 < count && data[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
        pending_.append(data + start, count - start);
        if (pending_.size() > kMaxPendingLine)
            hand(onLine);
    }

    // The end of the output: an unfinished last line counts as a line.
    template <typename OnLine> void Finish(OnLine&& onLine) {
        if (!pending_.empty())
            hand(onLine);
    }

    // Forgets an unfinished line (a new output begins).
    void Clear() { pending_.clear(); }

private:
    template <typename OnLine> void hand(OnLine& onLine) {
        std::string line;
        line.swap(pending_);
        onLine(line);
    }

    std::string pending_;
};

} // namespace clipvane
