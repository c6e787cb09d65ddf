/*
 * Marks a converter's temporary output with an extended attribute and holds a shared non-blocking
 * flock on it through the returned descriptor; releasing removes the mark and closes that
 * descriptor. The startup sweep removes the files whose mark can be read and that IsFileLocked
 * reports as unlocked.
 */
#include "convert/converter_leftovers.h"

#include "common/file_probe.h"
#include "common/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace clipvane {
namespace {

constexpr const char* kMark = "user.clipvane.converting";

} // namespace

int MarkConverterTemporary(const std::string& temporaryPath) {
    // O_NOFOLLOW makes the open fail on a symbolic link, which returns -1.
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
    return RemovePartialFilesWhere(folder, [](const std::string&, const std::string& path, const struct stat&) {
        char value[8];
        return ::lgetxattr(path.c_str(), kMark, value, sizeof value) >= 0 && !IsFileLocked(path);
    });
}

} // namespace clipvane
