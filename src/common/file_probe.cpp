/*
 * Answers questions about paths through stat, lstat, open, flock and fcntl. It also writes
 * finished files in two steps: CreateTemporaryBeside makes an empty, uniquely named file next to
 * the destination, the caller fills it, and CommitTemporary renames it over the destination. No
 * function keeps a descriptor or any state between calls.
 */
#include "common/file_probe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clipvane {

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // An empty path or one that stat cannot reach never matches, not even itself.
    if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsFileLocked(const std::string& path) {
    if (!FileExists(path))
        return false;
    // O_NONBLOCK: opening a FIFO or a device must not wait for a peer.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // A file that exists but cannot be opened for reading and writing counts as locked, whatever
    // the reason.
    if (fd < 0)
        return true;
    bool locked = false;
    // LOCK_NB makes a held lock fail at once instead of waiting. A probe lock that succeeds is
    // released straight away.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        locked = true;
    } else {
        ::flock(fd, LOCK_UN);
        // A record lock of another process over any part of the file also
        // means someone is writing it. Open-file-description locks are asked
        // for so that closing the probe cannot drop a record lock of our own.
        struct flock query {};
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;
        query.l_start = 0;
        // Start 0 with length 0 covers the whole file, whatever its length.
        query.l_len = 0;
        if (::fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK)
            locked = true;
    }
    ::close(fd);
    return locked;
}

bool IsSpecialFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return false;
    // lstat does not follow links, so a link to a folder is not special.
    return !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
}

namespace {

// Longest name the usual Linux file systems accept, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
constexpr const char* kTemporaryMark = ".part-";
constexpr std::size_t kRandomChars = 6;

bool isUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string randomPart(std::mt19937& rng) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Subtracting 2 from the size leaves out the terminating NUL, so indices 0 to 35 cover the 36
    // letters and digits.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string part;
    for (std::size_t i = 0; i < kRandomChars; ++i)
        part.push_back(kChars[pick(rng)]);
    return part;
}

} // namespace

std::string CreateTemporaryBeside(const std::string& finalPath, std::string& error) {
    const std::size_t slash = finalPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // The condition dot > 0 keeps a name like ".config" whole as the stem, with no extension.
    const bool hasExtension = dot != std::string::npos && dot > 0;
    std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    const std::size_t added = std::strlen(kTemporaryMark) + kRandomChars + extension.size();
    // When the mark, the random part and the extension alone reach the limit, no stem can fit.
    if (added >= kMaxNameBytes) {
        error = "File name too long";
        return {};
    }
    if (stem.size() + added > kMaxNameBytes) {
        // With ".mp4" the fixed parts take 6 + 6 + 4 = 16 bytes, leaving 239 for the stem. The cut
        // then backs up past UTF-8 continuation bytes so that no character is split.
        std::size_t end = kMaxNameBytes - added;
        while (end > 0 && isUtf8Continuation(static_cast<unsigned char>(stem[end])))
            --end;
        stem.resize(end);
    }
    std::mt19937 rng{std::random_device{}()};
    // O_EXCL fails with EEXIST on a name already taken, so a clash simply draws a new random part.
    // Any other error ends the attempts, and after 100 clashes EEXIST is reported.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + stem + kTemporaryMark + randomPart(rng) + extension;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            error = std::strerror(errno);
            return {};
        }
    }
    error = std::strerror(EEXIST);
    return {};
}

bool CommitTemporary(const std::string& temporaryPath, const std::string& finalPath, std::string& error) {
    // rename swaps in the new file in one step and replaces whatever entry stood at the
    // destination.
    if (::rename(temporaryPath.c_str(), finalPath.c_str()) == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

} // namespace clipvane
