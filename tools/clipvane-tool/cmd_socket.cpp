// socket-exchange: a small client built only on TWSocket. Resolves the host,
// connects, sends the text (with \r and \n escapes turned into bytes),
// writes every byte received to stdout until the peer closes, and reports
// each socket event on stderr.

#include "command_registry.h"
#include "net/socket/thread_dispatcher.h"
#include "net/socket/wsocket.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace clipvane::tool {
namespace {

// Every socket callback restarts the single-shot timer, so the 30000 ms limit counts from the last
// event, not from the start.
constexpr int kInactivityLimitMs = 30000;

std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            // Only r, n and t are translated; any other escaped character stands for itself, so a
            // doubled backslash gives one and a trailing lone backslash is kept. Example: GET /
            // HTTP/1.0\r\n\r\n ends in the four bytes CR LF CR LF.
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

int SocketExchange(const std::vector<std::string>& args) {
    if (args.size() < 2 || args.size() > 3)
        return kUsage;
    const std::string host = args[0], port = args[1];
    // Without TEXT the payload is empty and the connect callback sends nothing, so the command
    // only reads.
    const std::string payload = args.size() == 3 ? Unescape(args[2]) : std::string();

    TWSocket s;
    // Every callback captures these by reference; the event loop below ends as soon as one sets
    // finished.
    bool finished = false;
    int status = 0;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(kInactivityLimitMs);
    QObject::connect(&idle, &QTimer::timeout, [&] {
        std::fprintf(stderr, "no activity for %d s: giving up\n", kInactivityLimitMs / 1000);
        status = 1;
        finished = true;
    });
    idle.start();

    s.OnError = [&](TCustomWSocket* sender) {
        std::fprintf(stderr, "error: %s\n", sender->LastErrorMessage().c_str());
        status = 1;
        // An error ends the run only when the socket is already closed; otherwise a later event or
        // the idle timer ends it.
        if (sender->State() == wsClosed)
            finished = true;
    };
    s.OnDnsLookupDone = [&](TCustomWSocket* sender, std::uint16_t e) {
        idle.start();
        if (e != 0) {
            std::fprintf(stderr, "lookup failed: %s\n", ErrorDescEx(e).c_str());
            status = 1;
            finished = true;
            return;
        }
        std::fprintf(stderr, "resolved %s to %s\n", host.c_str(), sender->DnsResult().c_str());
        // Connects to the resolved address, not to the host name given.
        sender->SetAddr(sender->DnsResult());
        sender->SetPort(port);
        sender->Connect();
    };
    s.OnSessionConnected = [&](TCustomWSocket* sender, std::uint16_t e) {
        idle.start();
        if (e != 0) {
            std::fprintf(stderr, "connect failed: %s\n", ErrorDescEx(e).c_str());
            status = 1;
            // A failed connect leaves finished unset, so the run ends when a later callback or the
            // idle timer sets it.
            return;
        }
        std::fprintf(stderr, "connected\n");
        if (!payload.empty())
            sender->SendStr(payload);
    };
    s.OnDataSent = [&](TCustomWSocket*, std::uint16_t) {
        idle.start();
        // Reports the whole payload's size; the callback's own arguments are ignored.
        std::fprintf(stderr, "sent %zu bytes\n", payload.size());
    };
    s.OnDataAvailable = [&](TCustomWSocket* sender, std::uint16_t) {
        idle.start();
        char buf[65536];
        // One Receive of up to 64 KiB per event, written straight to stdout.
        const int n = sender->Receive(buf, sizeof buf);
        if (n > 0)
            std::fwrite(buf, 1, static_cast<std::size_t>(n), stdout);
    };
    s.OnSessionClosed = [&](TCustomWSocket* sender, std::uint16_t e) {
        std::fprintf(stderr, "closed (%s), %llu bytes received\n", ErrorDescEx(e).c_str(),
                     static_cast<unsigned long long>(sender->ReadCount()));
        // A nonzero close code marks failure, but the loop ends either way.
        if (e != 0)
            status = 1;
        finished = true;
    };

    // Only starts the lookup; its callback runs inside the event loop below.
    s.DnsLookup(host);
    QAbstractEventDispatcher* dispatcher = EnsureEventDispatcher();
    while (!finished)
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    s.Close();
    std::fflush(stdout);
    return status;
}

const Registration socketExchange("socket-exchange", "HOST PORT [TEXT]", SocketExchange);

} // namespace
} // namespace clipvane::tool
