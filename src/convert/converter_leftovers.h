#pragma once
// The converter's half-made outputs, found again after a kill. While the
// converter writes its temporary output, the file carries a mark (an
// extended attribute, invisible in the folder) and the program holds a lock
// on it; the mark is dropped before the file takes its final name. A marked
// file that nobody holds is what a killed program left: the next start
// removes it. Pure POSIX, no Qt; any thread.

#include <string>

namespace clipvane {

// Marks `temporaryPath` as being written by the converter and locks it.
// Returns the descriptor that holds the lock (give it to
// ReleaseConverterTemporary), or -1 when the file could not be marked (the
// file system keeps no extended attributes): the output is then only swept
// with the old partial files.
int MarkConverterTemporary(const std::string& temporaryPath);

// Drops the mark and the lock before the file takes its final name, or
// before it is removed. `fd` may be -1.
void ReleaseConverterTemporary(int fd);

// Removes from `folder` the marked files that no running converter holds.
// Returns how many went.
int RemoveConverterLeftovers(const std::string& folder);

} // namespace clipvane
