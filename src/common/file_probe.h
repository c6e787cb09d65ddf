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

} // namespace clipvane
