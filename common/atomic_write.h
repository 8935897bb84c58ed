// A results file written whole or not at all: through NAME.tmp in the same
// directory, on disk before a rename puts it in place, so that a reader
// never sees half a file and a crash never leaves an empty one.
#pragma once

#include <cstddef>

namespace fsbench {

// Writes len bytes of text to name (relative to directory dirfd, or
// AT_FDCWD). Whatever lies at NAME.tmp goes first (a link itself, never
// what it names), and the new file is created, never opened, so that it is
// always one of ours. The caller refuses a name that is there and is not a
// regular file. Returns 0, or the errno of the step that failed (the
// temporary file is removed then).
int write_file_atomically(int dirfd, const char *name, const char *text, size_t len);

}  // namespace fsbench
