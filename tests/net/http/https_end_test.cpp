// The end of a secure connection and the trust store, against a small TLS
// server on loopback that ends each connection its own way: with
// close_notify and then silence, or with a bare TCP close. Certificates come
// from the test CA made for this run.
#include "http_test_support.h"
#include "net/http/http_cli.h"
#include "net/http/memory_stream.h"
#include "support/listen_socket.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace clipvane {
namespace {

using test::ListenSocket;
using test::TestPki;

TestPki* SharedPki() {
    static TestPki* pki = [] {
        auto* p = new TestPki;
        if (!TestPki::Available() || !p->Make()) {
            delete p;
            return static_cast<TestPki*>(nullptr);
        }
        return p;
    }();
    return pki;
}

// How the server ends the connection after its response.
enum class End {
    BareClose,   // closes the socket without close_notify
    CloseNotify, // sends close_notify, then waits for the client to close
};

// One connection: handshake with the "good" certificate, read the request
// head, send `response`, end as told. Its own thread; every wait is bounded.
class TlsScriptServer {
public:
    TlsScriptServer(const TestPki& pki, std::string response, End end)
        : response_(std::move(response)), end_(end), ctx_(SSL_CTX_new(TLS_server_method())) {
        SSL_CTX_use_certificate_chain_file(ctx_, pki.Cert("good").c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, pki.Key("good").c_str(), SSL_FILETYPE_PEM);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TlsScriptServer() {
        listen_.Shutdown();
        thread_.join();
        SSL_CTX_free(ctx_);
    }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(listen_.port()) + path;
    }

private:
    void Serve() {
        const int fd = listen_.Accept(20000);
        if (fd < 0)
            return;
        timeval limit{.tv_sec = 20, .tv_usec = 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1 && ReadHead(ssl)) {
            SSL_write(ssl, response_.data(), static_cast<int>(response_.size()));
            if (end_ == End::CloseNotify) {
                SSL_shutdown(ssl);
                // Silence until the client goes: only close_notify can end its body.
                char c;
                while (::recv(fd, &c, 1, 0) > 0) {
                }
            }
        }
        SSL_free(ssl);
        ::close(fd);
        ERR_clear_error();
    }
    static bool ReadHead(SSL* ssl) {
        std::string head;
        char buf[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0)
                return false;
            head.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    ListenSocket listen_;
    std::string response_;
    End end_;
    SSL_CTX* ctx_;
    std::thread thread_;
};

class HttpsEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        pki_ = SharedPki();
        if (!pki_)
            GTEST_SKIP() << "openssl is not installed";
        ::setenv("SSL_CERT_FILE", pki_->CaFile().c_str(), 1);
        ::unsetenv("SSL_CERT_DIR");
        client_ = test::MakeWindowClient();
        client_->ReceiveStream = &body_;
        client_->Timeout = 20;
    }
    void TearDown() override {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }
    // The failure text, or "" when Get returned.
    std::string Get(const std::string& url) {
        client_->URL = url;
        try {
            client_->Get();
        } catch (const EHttpException& e) {
            return e.what();
        }
        return {};
    }

    TestPki* pki_ = nullptr;
    std::unique_ptr<THttpCli> client_;
    MemoryStream body_;
};

// ---------------------------------------------------------------- the end of the data

const std::string kData = "twenty-three bytes here";

struct EndCase {
    const char* name;
    std::string response;
    End end;
    std::string failure; // "" for success
    std::string body;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TlsEndOfDataTest : public HttpsEndTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TlsEndOfDataTest, OnlyCloseNotifyEndsABodyWithoutLength) {
    const EndCase& c = GetParam();
    TlsScriptServer server(*pki_, c.response, c.end);
    EXPECT_EQ(Get(server.url("/v.flv")), c.failure);
    EXPECT_EQ(client_->LocalFailure(), !c.failure.empty());
    EXPECT_EQ(body_.Bytes(), c.body);
    EXPECT_EQ(client_->State(), httpReady);
}

// clang-format off
const EndCase kEndCases[] = {
    {.name = "NoLengthBareClose", .response = "HTTP/1.0 200 OK\r\n\r\n" + kData, .end = End::BareClose,
     .failure = THttpCli::kTextClosedWithoutTlsClose, .body = kData},
    // Ended at once: waiting for the TCP close would end in the time-out.
    {.name = "NoLengthCloseNotify", .response = "HTTP/1.0 200 OK\r\n\r\n" + kData, .end = End::CloseNotify,
     .failure = "", .body = kData},
    {.name = "LengthUnmetCloseNotify", .response = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + kData,
     .end = End::CloseNotify, .failure = THttpCli::kTextClosedInBody, .body = kData},
    {.name = "LengthMetBareClose", .response = "HTTP/1.0 200 OK\r\nContent-Length: 23\r\n\r\n" + kData,
     .end = End::BareClose, .failure = "", .body = kData},
    {.name = "ChunkedCompleteBareClose",
     .response = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n17\r\n" + kData + "\r\n0\r\n\r\n",
     .end = End::BareClose, .failure = "", .body = kData},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Ends, TlsEndOfDataTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the trust store

// The subject hash OpenSSL names a CA's file by in a certificate folder.
std::string SubjectHash(const std::string& certFile) {
    FILE* f = std::fopen(certFile.c_str(), "r");
    if (!f)
        return {};
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert)
        return {};
    char name[16];
    std::snprintf(name, sizeof name, "%08lx",
                  X509_NAME_hash_ex(X509_get_subject_name(cert), nullptr, nullptr, nullptr));
    X509_free(cert);
    return name;
}

struct TrustCase {
    const char* name;
    // Makes the trust store settings in `dir` from the test CA file `ca`;
    // returns SSL_CERT_FILE and SSL_CERT_DIR.
    std::pair<std::string, std::string> (*prepare)(const std::string& dir, const std::string& ca);
    bool trusted; // the server's certificate passes
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class TrustStoreTest : public HttpsEndTest, public ::testing::WithParamInterface<TrustCase> {
protected:
    void SetUp() override {
        HttpsEndTest::SetUp();
        if (IsSkipped())
            return;
        char tmpl[] = "/tmp/clipvane-trust-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        HttpsEndTest::TearDown();
    }
    std::string dir_;
};

TEST_P(TrustStoreTest, ReadsOnlyRegularFilesAndNeverHangs) {
    const TrustCase& c = GetParam();
    const auto [file, dir] = c.prepare(dir_, pki_->CaFile());
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    ::setenv("SSL_CERT_DIR", dir.c_str(), 1);
    TlsScriptServer server(*pki_, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", End::BareClose);
    const std::string failure = Get(server.url("/"));
    if (c.trusted) {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(body_.Bytes(), "ok");
    } else {
        EXPECT_EQ(failure.rfind("TLS: the certificate of 127.0.0.1 has an unknown issuer", 0), 0u) << failure;
    }
}

std::string MakeFifo(const std::string& path) {
    ::mkfifo(path.c_str(), 0600);
    return path;
}

// clang-format off
const TrustCase kTrustCases[] = {
    {.name = "FileIsAFifo",
     .prepare = [](const std::string& d, const std::string&) {
         return std::pair{MakeFifo(d + "/ca.pem"), d};
     },
     .trusted = false},
    {.name = "FileIsADevice",
     .prepare = [](const std::string& d, const std::string&) { return std::pair{std::string("/dev/zero"), d}; },
     .trusted = false},
    {.name = "FileIsHuge",
     .prepare = [](const std::string& d, const std::string& ca) {
         // The CA at its front, then a gigabyte of nothing (a sparse file).
         const std::string huge = d + "/huge.pem";
         std::filesystem::copy_file(ca, huge);
         std::filesystem::resize_file(huge, 1ull << 30);
         return std::pair{huge, d};
     },
     .trusted = false},
    {.name = "FolderHoldsAFifoUnderTheCaHash",
     .prepare = [](const std::string& d, const std::string& ca) {
         MakeFifo(d + "/" + SubjectHash(ca) + ".0");
         return std::pair{d + "/none.pem", d};
     },
     .trusted = false},
    {.name = "FolderHoldsTheCaBesideAFifo",
     .prepare = [](const std::string& d, const std::string& ca) {
         MakeFifo(d + "/" + SubjectHash(ca) + ".0");
         std::filesystem::copy_file(ca, d + "/" + SubjectHash(ca) + ".1");
         return std::pair{d + "/none.pem", "/nonexistent:" + d};
     },
     .trusted = true},
    {.name = "RegularFileIsRead",
     .prepare = [](const std::string& d, const std::string& ca) { return std::pair{ca, d}; },
     .trusted = true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Settings, TrustStoreTest, ::testing::ValuesIn(kTrustCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
