/*
 * The constructor overwrites the socket's event handlers with logging lambdas. A test therefore
 * builds the recorder first and assigns its own handlers afterwards, and each later assignment
 * replaces the recorder's line for that event. The lambdas capture this, so the recorder must
 * outlive event delivery on the socket. Tests then query log with Has, Count, IndexOf and Without.
 */
#pragma once
// Records a socket's events as short lines ("connected 0", "state 3>5",
// "data", ...) and collects the bytes it reads, so tests compare orders and
// contents instead of poking at internals.

#include "net/socket/wsocket.h"

#include <string>
#include <vector>

namespace clipvane::test {

class SocketRecorder {
public:
    // With readData false, OnDataAvailable is left alone so the test can read the socket itself.
    explicit SocketRecorder(TWSocket& s, bool readData = true) : socket_(&s) {
        s.OnDnsLookupDone = [this](TCustomWSocket*, std::uint16_t e) { Add("dns " + std::to_string(e)); };
        s.OnSessionConnected = [this](TCustomWSocket*, std::uint16_t e) { Add("connected " + std::to_string(e)); };
        s.OnDataSent = [this](TCustomWSocket*, std::uint16_t e) { Add("sent " + std::to_string(e)); };
        s.OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { Add("closed " + std::to_string(e)); };
        s.OnChangeState = [this](TCustomWSocket*, TSocketState o, TSocketState n) {
            Add("state " + std::to_string(o) + ">" + std::to_string(n));
        };
        s.OnError = [this](TCustomWSocket* sender) { Add("error " + sender->LastErrorMessage()); };
        if (readData) {
            // Reads up to 64 KiB per event into received. Back-to-back data events collapse into
            // one "data" line, so logs don't depend on how reads split, while dataEvents still
            // counts each event.
            s.OnDataAvailable = [this](TCustomWSocket* sender, std::uint16_t) {
                ++dataEvents;
                char buf[65536];
                const int n = sender->Receive(buf, sizeof buf);
                if (n > 0)
                    received.append(buf, static_cast<std::size_t>(n));
                if (log.empty() || log.back() != "data")
                    log.push_back("data");
            };
        }
    }

    void Add(const std::string& line) { log.push_back(line); }
    bool Has(const std::string& line) const {
        for (const auto& l : log)
            if (l == line)
                return true;
        return false;
    }
    int Count(const std::string& line) const {
        int n = 0;
        for (const auto& l : log)
            n += l == line;
        return n;
    }
    // Returns -1 when the line is absent, so an order check comparing two indices must first make
    // sure both were found.
    int IndexOf(const std::string& line) const {
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i] == line)
                return static_cast<int>(i);
        return -1;
    }
    // Lets a test compare event sequences with noisy lines, such as "data", filtered out.
    std::vector<std::string> Without(const std::string& line) const {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l != line)
                out.push_back(l);
        return out;
    }

    std::vector<std::string> log;
    std::string received;
    int dataEvents = 0;

private:
    TWSocket* socket_;
};

// "state 8>1" etc. for readable expectations.
inline std::string StateLine(TSocketState from, TSocketState to) {
    // Uses the same "state from>to" format as the OnChangeState lambda, so expectations match log
    // lines exactly.
    return "state " + std::to_string(from) + ">" + std::to_string(to);
}

} // namespace clipvane::test
