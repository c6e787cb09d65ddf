/*
 * Builds a throwaway set of certificates for TLS tests by running the openssl command in a fresh
 * temporary folder. Make creates the folder, then two CAs through MakeCa, then five server
 * certificates through MakeServer, and stops at the first step that fails. MakeServer depends on
 * files that MakeCa wrote: the CA's configuration, certificate and key. Each CA's configuration is
 * kConfig with that CA's own database directory put in. Every openssl run goes through Run, which
 * appends to one shared log and copies that log into error_ on failure. The destructor deletes the
 * whole folder.
 */
#include "support/test_pki.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace clipvane::test {

namespace {

// One configuration for every step, so nothing depends on the system's
// openssl.cnf. `openssl ca` is used for the server certificates because it
// takes a validity in the past (-startdate, -enddate), which the expired
// certificate needs.
const char* const kConfig = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ca]
default_ca = CA_default
[CA_default]
database = @DB@/index.txt
serial = @DB@/serial
new_certs_dir = @DB@
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no
copy_extensions = none
[policy_any]
commonName = supplied
)";

// Single quotes make the shell take each path as one word. The paths passed here come only from
// mkdtemp and fixed names.
std::string quote(const std::string& s) { return "'" + s + "'"; }

} // namespace

// Only checks that the fixed path is executable. Nothing is run.
bool TestPki::Available() { return ::access(kOpenssl, X_OK) == 0; }

TestPki::~TestPki() {
    // dir_ stays empty when Make never got past mkdtemp, so there is nothing to delete.
    if (!dir_.empty()) {
        // The error_code overload keeps a failed delete from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool TestPki::Run(const std::string& command) {
    // Every step appends to the same log. On a failure, the error text therefore also holds the
    // output of the earlier steps that succeeded.
    const std::string full = command + " >>" + quote(dir_ + "/openssl.log") + " 2>&1";
    // std::system returns a wait status. Anything but zero counts as failure, including a killed
    // child or a missing shell.
    const int status = std::system(full.c_str());
    if (status == 0)
        return true;
    std::ifstream log(dir_ + "/openssl.log");
    error_ = "failed: " + command + "\n" + std::string(std::istreambuf_iterator<char>(log), {});
    return false;
}

bool TestPki::MakeCa(const std::string& name, const std::string& commonName) {
    // Each CA has its own database and a configuration that names it.
    const std::string caDir = dir_ + "/" + name + ".db";
    std::filesystem::create_directories(caDir);
    // openssl ca needs the index file to exist, even when it is empty. The temporary stream is
    // closed at the end of the statement.
    std::ofstream(caDir + "/index.txt").flush();
    // The serial file gives the number for the next certificate this CA signs.
    std::ofstream(caDir + "/serial") << "1000\n";
    std::string config = kConfig;
    // Replaces every "@DB@" (4 characters), so database, serial and new_certs_dir all point into
    // this CA's folder.
    for (std::size_t at; (at = config.find("@DB@")) != std::string::npos;)
        config.replace(at, 4, caDir);
    std::ofstream(dir_ + "/" + name + ".cnf") << config;
    // -x509 makes a self-signed certificate. The v3_ca section marks it as a CA. -nodes leaves the
    // key unencrypted, so later signing needs no passphrase.
    return Run(std::string(kOpenssl) + " req -x509 -config " + quote(dir_ + "/" + name + ".cnf") +
               " -extensions v3_ca -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650" + " -subj " +
               quote("/CN=" + commonName) + " -keyout " + quote(Key(name)) + " -out " +
               quote(dir_ + "/" + name + ".crt"));
}

bool TestPki::MakeServer(const std::string& name, const std::string& ca, const std::string& altNames,
                         const std::string& validity) {
    const std::string ext = dir_ + "/" + name + ".ext";
    // copy_extensions = none in the CA configuration drops whatever the request carries. Only this
    // file's [leaf] section ends up in the certificate.
    std::ofstream(ext) << "[leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                       << "extendedKeyUsage = serverAuth\nsubjectAltName = " << altNames
                       << "\nauthorityKeyIdentifier = keyid\n";
    const std::string csr = dir_ + "/" + name + ".csr";
    // The CA's configuration also serves the request step, through its [req] section with prompt =
    // no, together with -subj.
    const std::string config = quote(dir_ + "/" + ca + ".cnf");
    // The certificate is signed only if the request step succeeded. -batch answers openssl ca's
    // questions. validity is appended as given: either -days or a -startdate/-enddate pair.
    return Run(std::string(kOpenssl) + " req -new -config " + config +
               " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj " + quote("/CN=" + name) + " -keyout " +
               quote(Key(name)) + " -out " + quote(csr)) &&
           Run(std::string(kOpenssl) + " ca -batch -notext -config " + config + " -cert " +
               quote(dir_ + "/" + ca + ".crt") + " -keyfile " + quote(Key(ca)) + " -in " + quote(csr) + " -out " +
               quote(Cert(name)) + " -extfile " + quote(ext) + " -extensions leaf " + validity);
}

bool TestPki::Make() {
    // mkdtemp replaces the XXXXXX in this array in place, which is why the array must be writable.
    char tmpl[] = "/tmp/clipvane-pki-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        error_ = "cannot make a temporary folder";
        return false;
    }
    dir_ = tmpl;
    const std::string names = "DNS:localhost,IP:127.0.0.1";
    // The CAs must come first. The validity windows are fixed: "expired" covers 2020 to 2021, and
    // "notyetvalid" covers 2099 to 2100. "stranger" is signed by otherca, not ca.
    return MakeCa("ca", "Clipvane Test CA") && MakeCa("otherca", "Untrusted Test CA") &&
           MakeServer("good", "ca", names, "-days 30") && MakeServer("wronghost", "ca", "DNS:other.test", "-days 30") &&
           MakeServer("expired", "ca", names, "-startdate 20200101000000Z -enddate 20210101000000Z") &&
           MakeServer("notyetvalid", "ca", names, "-startdate 20990101000000Z -enddate 21000101000000Z") &&
           MakeServer("stranger", "otherca", names, "-days 30");
}

} // namespace clipvane::test
