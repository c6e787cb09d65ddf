#include "support/nginx_fixture.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace clipvane::test {

namespace {

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

bool NginxFixture::Available() { return ::access(kBinary, X_OK) == 0; }

NginxFixture::NginxFixture() {
    char tmpl[] = "/tmp/clipvane-nginx-XXXXXX";
    if (::mkdtemp(tmpl)) {
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/www");
        std::filesystem::create_directories(dir_ + "/temp");
    }
}

NginxFixture::~NginxFixture() {
    Stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool NginxFixture::Start(const std::string& servers, const std::vector<int>& ports) {
    if (dir_.empty()) {
        error_ = "cannot make a temporary folder";
        return false;
    }
    const std::string conf = dir_ + "/nginx.conf";
    {
        // One process, no daemon: the fixture's child is the server itself,
        // and it dies with the test process.
        std::ofstream out(conf);
        out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << dir_ << "/nginx.pid;\n"
            << "error_log " << dir_ << "/error.log info;\n"
            << "events { worker_connections 128; }\n"
            << "http {\n"
            << "  default_type application/octet-stream;\n"
            << "  log_format clipvane '$server_port $ssl_server_name \"$request\" $status';\n"
            << "  access_log " << dir_ << "/access.log clipvane;\n";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            out << "  " << kind << "_temp_path " << dir_ << "/temp/" << kind << ";\n";
        out << servers << "\n}\n";
    }
    const std::string errorLog = dir_ + "/error.log";
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        // The server goes with the test process even when that process ends
        // without running destructors.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int fd = ::open((dir_ + "/stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execl(kBinary, kBinary, "-p", dir_.c_str(), "-e", errorLog.c_str(), "-c", conf.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int waited = 0; waited < 5000; waited += 20) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        bool all = true;
        for (int port : ports)
            all = all && Accepts(port);
        if (all)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    error_ = "nginx did not start: " + readFile(dir_ + "/stderr.log") + ErrorLog();
    return false;
}

void NginxFixture::Stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < 2000; waited += 10) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::vector<std::string> NginxFixture::AccessLog() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(dir_ + "/access.log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string NginxFixture::ErrorLog() const { return readFile(dir_ + "/error.log"); }

} // namespace clipvane::test
