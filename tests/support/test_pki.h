#pragma once
// Certificates for TLS tests, made at run time with the `openssl` command in
// a temporary folder (never committed): a test CA, server certificates it
// signs (good, for another host, expired, not yet valid), and one from a second CA that
// nobody trusts. Every server certificate names localhost and 127.0.0.1
// except the one for another host. Owned by one test suite; the folder goes
// with it.

#include <string>

namespace clipvane::test {

class TestPki {
public:
    static constexpr const char* kOpenssl = "/usr/bin/openssl";
    static bool Available();

    TestPki() = default;
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // Makes everything (a second or two). False with Error() set on failure.
    bool Make();

    const std::string& Dir() const { return dir_; }
    const std::string& Error() const { return error_; }
    // The test CA's certificate: the value for SSL_CERT_FILE.
    std::string CaFile() const { return dir_ + "/ca.crt"; }
    // Certificate and key files of a server: "good", "wronghost", "expired",
    // "notyetvalid", "stranger" (signed by the untrusted CA).
    std::string Cert(const std::string& name) const { return dir_ + "/" + name + ".crt"; }
    std::string Key(const std::string& name) const { return dir_ + "/" + name + ".key"; }

private:
    bool Run(const std::string& command);
    bool MakeCa(const std::string& name, const std::string& commonName);
    bool MakeServer(const std::string& name, const std::string& ca, const std::string& altNames,
                    const std::string& validity);

    std::string dir_;
    std::string error_;
};

} // namespace clipvane::test
