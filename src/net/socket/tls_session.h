#pragma once
// TlsSession: the client side of one TLS connection over a non-blocking
// socket descriptor, on OpenSSL 3 (kept out of this header). No step ever
// waits: each says whether the socket must become readable or writable
// before it can go on, so the owner drives it from its readiness notices.
//
// TLS 1.2 or newer; the server name goes out with SNI (for host names, not
// for address literals, which SNI cannot carry); the server's certificate is
// checked against the system's trust store, or SSL_CERT_FILE / SSL_CERT_DIR
// when set (read when a session is made, as other programs do), and must
// name the host. There is no way to switch the checks off.
//
// Owned by the socket that started it, used on that socket's thread only.
// The descriptor stays the socket's: the session never closes it.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace clipvane {

class TlsSession {
public:
    enum class Io {
        Done,      // the step is complete
        WantRead,  // go on when the socket is readable
        WantWrite, // go on when the socket is writable
        Closed,    // the peer ended the connection (close_notify or end of stream)
        Failed,    // ErrorText() says why; the session is unusable
    };

    // The fixed beginnings of the failure texts, for callers that sort them.
    static constexpr const char* kTextPrefix = "TLS: ";

    // A session for `hostName` (a name or an address literal, IPv6 with or
    // without brackets) over `fd`. Returns null with `error` set when OpenSSL
    // cannot make one.
    static std::unique_ptr<TlsSession> Create(int fd, const std::string& hostName, std::string& error);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // One step of the handshake, certificate checks included.
    Io Handshake();
    bool Established() const;
    // Reads decrypted bytes into `buffer` until it is full or nothing more is
    // there without waiting; `got` says how many. Done whenever got > 0.
    Io Read(char* buffer, std::size_t size, std::size_t& got);
    // Encrypts and sends from `data`; `sent` bytes were taken (Done). After
    // WantRead or WantWrite the same bytes must be offered again.
    Io Write(const char* data, std::size_t size, std::size_t& sent);
    // True when Read can give bytes now, without the socket becoming
    // readable: OpenSSL already holds a whole record of the peer's.
    bool Readable();
    // After Read said Closed: whether the peer sent close_notify (else the
    // connection just ended, and what came may be cut short).
    bool CloseNotified() const;
    // Sends close_notify if the socket takes it at once; never waits.
    void Shutdown();
    // What went wrong, for a user: "TLS: the certificate of HOST has expired".
    const std::string& ErrorText() const;
    // The negotiated protocol ("TLSv1.3"), empty before the handshake.
    std::string Protocol() const;

    // Called whenever bytes moved on the descriptor, handshake included
    // (`received` tells the direction): the owner's activity clock.
    std::function<void(bool received)> OnTraffic;

private:
    TlsSession();
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace clipvane
