#include "convert/converter_leftovers.h"

#include "common/file_probe.h"
#include "common/partial_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>

namespace clipvane {
namespace {

constexpr const char* kMark = "user.clipvane.converting";

} // namespace

int MarkConverterTemporary(const std::string& temporaryPath) {
    const int fd = ::open(temporaryPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    if (::fsetxattr(fd, kMark, "1", 1, 0) != 0 || ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void ReleaseConverterTemporary(int fd) {
    if (fd < 0)
        return;
    ::fremovexattr(fd, kMark);
    ::close(fd);
}

int RemoveConverterLeftovers(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return 0;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!IsPartialName(name))
            continue;
        const std::string path = prefix + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        char value[8];
        if (::lgetxattr(path.c_str(), kMark, value, sizeof value) < 0 || IsFileLocked(path))
            continue;
        if (::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace clipvane
