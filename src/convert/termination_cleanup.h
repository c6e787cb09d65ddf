#pragma once
// When the program is ended by SIGINT, SIGTERM or SIGHUP, the converter
// children it started must not run on as orphans, and their half-written
// outputs must not stay behind. The converter records each running child and
// its temporary output here; the signal handler, once installed, ends those
// children and removes those files, then lets the signal end the process as
// it would have.
//
// Register and Unregister are called on the converter's thread; the handler
// may run on any thread at any moment and only reads what is published.

#include <string>
#include <sys/types.h>

namespace clipvane {

// Installs the handler for SIGINT, SIGTERM and SIGHUP. Programs that handle
// these signals themselves (and stop their converter on them) do not call it.
void InstallTerminationCleanup();

// Records a temporary file (and its child, when one runs already); returns a
// slot to give back to UnregisterForTermination, or -1 when every slot is
// taken (the file then goes unrecorded). Register the file as soon as it
// exists and give the child with SetTerminationChild as soon as it runs, so a
// signal in between leaves neither behind.
int RegisterForTermination(pid_t child, const std::string& temporaryFile);
void SetTerminationChild(int slot, pid_t child);
void UnregisterForTermination(int slot);

} // namespace clipvane
