#pragma once
// Probes of files the program is about to write. Pure POSIX, no Qt; callable
// from any thread.

#include <string>

namespace clipvane {

// True when `path` names an existing entry (file, folder or anything else).
bool FileExists(const std::string& path);

// True when both paths name one existing file (the same device and inode),
// however they are spelled: through "..", a link, or a relative path.
bool IsSameFile(const std::string& a, const std::string& b);

// True when the file exists and cannot be opened for reading and writing, or
// when someone holds a lock on it (flock, or a write-blocking record lock of
// another process). A file that does not exist is not locked. The probe never
// blocks (a FIFO or a contested lock answers at once) and keeps no descriptor.
bool IsFileLocked(const std::string& path);

// True when `path` names something that is neither a regular file nor a
// symbolic link (a folder, a FIFO, a socket, a device): nothing we may put a
// finished file in place of. Absent paths and links are not special.
bool IsSpecialFile(const std::string& path);

// Creates a new, empty file beside `finalPath` to write under until the work
// is whole: the same folder, the same extension last (so programs that pick
// the format from the name still can), and a random part in between:
// "Clip.flv" -> "Clip.part-k3x9q2.flv". The name is created exclusively and
// never follows a link; it is kept within the file system's name length.
// Returns the path, or empty with `error` set to what went wrong.
std::string CreateTemporaryBeside(const std::string& finalPath, std::string& error);

// Moves the finished file at `temporaryPath` to `finalPath` in one step. An
// existing file or link at `finalPath` is replaced, never followed. Returns
// false with `error` set when it cannot be done.
bool CommitTemporary(const std::string& temporaryPath, const std::string& finalPath, std::string& error);

} // namespace clipvane
