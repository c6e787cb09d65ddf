#include "net/socket/tls_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>

// The session talks to the descriptor through a BIO of its own rather than
// OpenSSL's socket BIO: sends must not raise SIGPIPE on a closed peer, and
// every byte that moves (handshake included) must reach the owner's activity
// clock, which the inactivity time-out of a request reads.

namespace clipvane {

namespace {

// ---------------------------------------------------------------- the descriptor BIO

struct FdLink {
    int fd = -1;
    bool eof = false;  // the peer closed its side
    int lastErrno = 0; // of the last failed system call
    std::function<void(bool)>* traffic = nullptr;
};

// A call that moved nothing: a retry when the socket would block, else the
// failure the session reports (its system error kept for the text).
int wouldBlockOrFail(BIO* bio, FdLink* link, bool reading) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (reading)
            BIO_set_retry_read(bio);
        else
            BIO_set_retry_write(bio);
        return -1;
    }
    link->lastErrno = errno;
    return -1;
}

int fdRead(BIO* bio, char* out, int size) {
    auto* link = static_cast<FdLink*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0)
        return 0;
    ssize_t n;
    do {
        n = ::recv(link->fd, out, static_cast<std::size_t>(size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        if (*link->traffic)
            (*link->traffic)(true);
        return static_cast<int>(n);
    }
    if (n == 0) {
        link->eof = true;
        return 0;
    }
    return wouldBlockOrFail(bio, link, true);
}

int fdWrite(BIO* bio, const char* data, int size) {
    auto* link = static_cast<FdLink*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0)
        return 0;
    ssize_t n;
    do {
        n = ::send(link->fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
        if (n > 0 && *link->traffic)
            (*link->traffic)(false);
        return static_cast<int>(n);
    }
    return wouldBlockOrFail(bio, link, false);
}

long fdCtrl(BIO* bio, int cmd, long, void*) {
    auto* link = static_cast<FdLink*>(BIO_get_data(bio));
    switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    // OpenSSL asks this to tell an end of stream from a failed read.
    case BIO_CTRL_EOF: return link && link->eof ? 1 : 0;
    default: return 0;
    }
}

int fdCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* fdMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "clipvane socket");
        if (m) {
            BIO_meth_set_read(m, fdRead);
            BIO_meth_set_write(m, fdWrite);
            BIO_meth_set_ctrl(m, fdCtrl);
            BIO_meth_set_create(m, fdCreate);
        }
        return m;
    }();
    return method;
}

// ---------------------------------------------------------------- the shared context

// One context for every session, made anew when the trust store settings
// change: loading the system's certificates costs more than a handshake.
struct ContextCache {
    std::mutex lock;
    SSL_CTX* ctx = nullptr;
    std::string key;
};

std::string trustSettings() {
    std::string key;
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        const char* value = std::getenv(name);
        key += value ? value : "";
        key += '\n';
    }
    return key;
}

// A trust store file larger than this is no list of certificates: a real
// bundle of every public CA is a few hundred KiB.
constexpr off_t kMaxTrustFileBytes = 16 * 1024 * 1024;

// Only regular files are read: a FIFO or a device named as a trust store
// would block the request (or feed it for ever) before any time-out can act.
bool isTrustFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxTrustFileBytes;
}

// A name of OpenSSL's hashed directory form: eight hex digits, ".", a number.
bool isHashedName(const char* name) {
    std::size_t i = 0;
    for (; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    if (name[i++] != '.' || name[i] == 0)
        return false;
    for (; name[i] != 0; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

void loadTrustDirectory(X509_STORE* store, const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent* entry = ::readdir(d)) {
        const std::string path = dir + "/" + entry->d_name;
        if (isHashedName(entry->d_name) && isTrustFile(path))
            X509_STORE_load_file(store, path.c_str());
    }
    ::closedir(d);
}

// The system's store, or SSL_CERT_FILE and SSL_CERT_DIR (a list separated by
// ":") instead, as OpenSSL's defaults read them, but at once and from
// regular files only: OpenSSL would open a directory's files lazily, in the
// middle of a handshake, whatever they are.
void loadTrustStore(SSL_CTX* ctx) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    const char* file = std::getenv(X509_get_default_cert_file_env());
    const std::string filePath = file ? file : X509_get_default_cert_file();
    if (isTrustFile(filePath))
        X509_STORE_load_file(store, filePath.c_str());
    const char* dirs = std::getenv(X509_get_default_cert_dir_env());
    const std::string dirList = dirs ? dirs : X509_get_default_cert_dir();
    std::size_t from = 0;
    while (from <= dirList.size()) {
        const std::size_t colon = std::min(dirList.find(':', from), dirList.size());
        if (colon > from)
            loadTrustDirectory(store, dirList.substr(from, colon - from));
        from = colon + 1;
    }
    // Files that hold no certificate leave errors behind; they are no failure.
    ERR_clear_error();
}

SSL_CTX* makeContext() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    loadTrustStore(ctx);
    // A connection that ends without close_notify is told apart from one
    // that ends with it (Read, CloseNotified): over TLS only close_notify
    // says that a body of unknown length is complete.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Whole records per read: fewer system calls for a large download.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, 64 * 1024);
    return ctx;
}

// A reference to the current context (SSL_CTX_free releases it).
SSL_CTX* sharedContext() {
    static ContextCache cache;
    std::lock_guard guard(cache.lock);
    const std::string key = trustSettings();
    if (!cache.ctx || key != cache.key) {
        SSL_CTX* fresh = makeContext();
        if (!fresh)
            return nullptr;
        if (cache.ctx)
            SSL_CTX_free(cache.ctx);
        cache.ctx = fresh;
        cache.key = key;
    }
    SSL_CTX_up_ref(cache.ctx);
    return cache.ctx;
}

// ---------------------------------------------------------------- failure texts

bool isAddressLiteral(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string lastReason() {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : std::string();
}

// The peer's end of the stream came without close_notify.
bool unexpectedEof(int sslError, const FdLink& link) {
    if (sslError == SSL_ERROR_SYSCALL)
        return link.lastErrno == 0 && link.eof;
    if (sslError != SSL_ERROR_SSL)
        return false;
    const unsigned long code = ERR_peek_last_error();
    return ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

std::string certificateText(long verify, const std::string& host) {
    const std::string of = std::string(TlsSession::kTextPrefix) + "the certificate of " + host;
    switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return of + " has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID: return of + " is not yet valid";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return of + " has an unknown issuer (" + X509_verify_cert_error_string(verify) + ")";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return std::string(TlsSession::kTextPrefix) + "the certificate is for a wrong host, not for " + host;
    default: return of + " was refused (" + X509_verify_cert_error_string(verify) + ")";
    }
}

} // namespace

// ---------------------------------------------------------------- the session

struct TlsSession::Impl {
    SSL* ssl = nullptr;
    FdLink link;
    std::string host;
    std::string error;
    bool established = false;
    bool failed = false;
    bool closed = false;   // the peer ended the session; nothing more is read
    bool notified = false; // it did so with close_notify

    ~Impl() {
        if (ssl)
            SSL_free(ssl); // frees the BIO with it
    }

    Io fail(std::string text) {
        failed = true;
        error = std::move(text);
        ERR_clear_error();
        return Io::Failed;
    }

    // The failure of an I/O step, `what` being "handshake with" or "connection with".
    Io failure(int sslError, const char* what) {
        std::string reason;
        if (unexpectedEof(sslError, link)) {
            reason = "connection closed by the server";
        } else if (sslError == SSL_ERROR_SYSCALL) {
            reason = link.lastErrno ? std::strerror(link.lastErrno) : "connection closed by the server";
        } else {
            const long verify = SSL_get_verify_result(ssl);
            if (!established && verify != X509_V_OK)
                return fail(certificateText(verify, host));
            reason = lastReason();
            if (reason.empty())
                reason = sslError == SSL_ERROR_ZERO_RETURN ? "connection closed by the server" : "protocol error";
        }
        return fail(std::string(kTextPrefix) + what + " " + host + " failed (" + reason + ")");
    }

    // An I/O step that did not complete: it waits for the socket to become
    // readable or writable again, or it failed.
    Io waitOrFail(int sslError, const char* what) {
        if (sslError == SSL_ERROR_WANT_READ)
            return Io::WantRead;
        if (sslError == SSL_ERROR_WANT_WRITE)
            return Io::WantWrite;
        return failure(sslError, what);
    }
};

TlsSession::TlsSession() : d(std::make_unique<Impl>()) {}
TlsSession::~TlsSession() = default;

std::unique_ptr<TlsSession> TlsSession::Create(int fd, const std::string& hostName, std::string& error) {
    std::unique_ptr<TlsSession> session(new TlsSession());
    Impl& d = *session->d;
    d.host = hostName;
    if (d.host.size() > 2 && d.host.front() == '[' && d.host.back() == ']')
        d.host = d.host.substr(1, d.host.size() - 2);
    d.link.fd = fd;
    d.link.traffic = &session->OnTraffic;

    SSL_CTX* ctx = sharedContext();
    const BIO_METHOD* method = fdMethod();
    if (!ctx || !method) {
        if (ctx)
            SSL_CTX_free(ctx);
        error = std::string(kTextPrefix) + "cannot set up a secure connection (" + lastReason() + ")";
        ERR_clear_error();
        return nullptr;
    }
    d.ssl = SSL_new(ctx);
    SSL_CTX_free(ctx); // the session keeps its own reference
    BIO* bio = d.ssl ? BIO_new(method) : nullptr;
    if (!bio) {
        error = std::string(kTextPrefix) + "cannot set up a secure connection (" + lastReason() + ")";
        ERR_clear_error();
        return nullptr;
    }
    BIO_set_data(bio, &d.link);
    SSL_set_bio(d.ssl, bio, bio);
    // The certificate must name the host: a name, or an address literal
    // checked as an address. Names also go out as SNI.
    SSL_set_hostflags(d.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool named = SSL_set1_host(d.ssl, d.host.c_str()) == 1;
    if (named && !isAddressLiteral(d.host))
        named = SSL_set_tlsext_host_name(d.ssl, d.host.c_str()) == 1;
    if (!named || d.host.empty()) {
        error = std::string(kTextPrefix) + "cannot check the certificate for \"" + d.host + "\"";
        ERR_clear_error();
        return nullptr;
    }
    SSL_set_connect_state(d.ssl);
    return session;
}

TlsSession::Io TlsSession::Handshake() {
    if (d->failed)
        return Io::Failed;
    if (d->established)
        return Io::Done;
    ERR_clear_error();
    const int r = SSL_connect(d->ssl);
    if (r == 1) {
        d->established = true;
        return Io::Done;
    }
    return d->waitOrFail(SSL_get_error(d->ssl, r), "handshake with");
}

bool TlsSession::Established() const { return d->established; }

TlsSession::Io TlsSession::Read(char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (d->failed)
        return Io::Failed;
    if (d->closed)
        return Io::Closed;
    ERR_clear_error();
    while (got < size) {
        std::size_t n = 0;
        const int ok = SSL_read_ex(d->ssl, buffer + got, size - got, &n);
        if (ok == 1) {
            got += n;
            continue;
        }
        const int e = SSL_get_error(d->ssl, ok);
        Io outcome;
        if (e == SSL_ERROR_ZERO_RETURN || unexpectedEof(e, d->link)) {
            ERR_clear_error();
            d->closed = true;
            d->notified = e == SSL_ERROR_ZERO_RETURN;
            outcome = Io::Closed;
        } else {
            // OpenSSL reports a broken session once: the state is kept here so
            // the next call says so again, even when this one hands out data.
            outcome = d->waitOrFail(e, "connection with");
        }
        // What was read counts first; an end or a failure comes with the next call.
        return got > 0 ? Io::Done : outcome;
    }
    return Io::Done;
}

TlsSession::Io TlsSession::Write(const char* data, std::size_t size, std::size_t& sent) {
    sent = 0;
    if (d->failed)
        return Io::Failed;
    ERR_clear_error();
    const int ok = SSL_write_ex(d->ssl, data, size, &sent);
    if (ok == 1)
        return Io::Done;
    return d->waitOrFail(SSL_get_error(d->ssl, ok), "connection with");
}

bool TlsSession::Readable() {
    if (d->failed || !d->established)
        return false;
    // The end already seen while reading is for the next Read to report:
    // the socket may well stay silent after close_notify.
    if (d->closed || SSL_pending(d->ssl) > 0)
        return true;
    if (!SSL_has_pending(d->ssl))
        return false;
    // Raw bytes are held: a whole record among them can be read now. Peeking
    // opens it without taking anything; a part of a record waits for more.
    // A close_notify among them is something to read too.
    ERR_clear_error();
    char c;
    std::size_t n = 0;
    const int ok = SSL_peek_ex(d->ssl, &c, 1, &n);
    const bool whole = ok == 1 || SSL_get_error(d->ssl, ok) == SSL_ERROR_ZERO_RETURN;
    ERR_clear_error();
    return whole;
}

bool TlsSession::CloseNotified() const { return d->notified; }

void TlsSession::Shutdown() {
    if (!d->established || d->failed)
        return;
    ERR_clear_error();
    SSL_shutdown(d->ssl);
    ERR_clear_error();
}

const std::string& TlsSession::ErrorText() const { return d->error; }

std::string TlsSession::Protocol() const { return d->established ? SSL_get_version(d->ssl) : std::string(); }

} // namespace clipvane
