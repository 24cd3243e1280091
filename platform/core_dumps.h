// Keys, passwords and the archive key pass through this process's memory. A core dump would
// write them to disk in the clear, and a debugger of the same user could read them: the
// program forbids both for itself as it starts.
#pragma once

namespace selvane::platform {

// Makes the process not dumpable (no core file, no ptrace by the same user, /proc files of its
// memory owned by root) and sets its core file size limit to 0, so that children inherit at
// least that. True when both took.
bool ForbidCoreDumps();

}  // namespace selvane::platform
