#pragma once
// Another process that holds a lock on a file for as long as this object
// lives: a forked child takes the lock, says so, and waits for the parent to
// let go. The child only makes system calls, so forking a threaded test
// program is safe.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace clipvane::test {

class FileLockHolder {
public:
    enum class Kind { Flock, RecordLock };

    FileLockHolder(const std::string& path, Kind kind) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release_[1]);
            ::close(ready[0]);
            const int fd = ::open(path.c_str(), O_RDWR);
            char ok = 0;
            if (fd >= 0) {
                if (kind == Kind::Flock) {
                    ok = ::flock(fd, LOCK_EX) == 0;
                } else {
                    struct flock lock {};
                    lock.l_type = F_WRLCK;
                    lock.l_whence = SEEK_SET;
                    ok = ::fcntl(fd, F_SETLK, &lock) == 0;
                }
            }
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(release_[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char ok = 0;
        if (pid_ > 0 && ::read(ready[0], &ok, 1) == 1)
            locked_ = ok != 0;
        ::close(ready[0]);
    }
    ~FileLockHolder() {
        ::close(release_[1]);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    FileLockHolder(const FileLockHolder&) = delete;
    FileLockHolder& operator=(const FileLockHolder&) = delete;

    bool Locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool locked_ = false;
};

} // namespace clipvane::test
