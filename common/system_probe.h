// What a results document says of the machine and of the file system a
// run is on, the same in every program.
#pragma once

#include <sys/types.h>

#include <string>

namespace fsbench {

// The kernel's name of the file system dir is on: the mount whose device is
// that of dir, as /proc/self/mountinfo lists it; empty when none is found.
// It names what the magic numbers do not (lustre, gpfs, beegfs, ...).
std::string mount_type(const char *dir);

// The name of a file system's magic number (statfs f_type), or "unknown".
const char *magic_name(unsigned long magic);

// The file system dir is on: its mount's type, else its magic number's
// name, else "unknown".
std::string filesystem_type(const char *dir);

// A line "Name:   N kB" of /proc/meminfo, in bytes; -1 when it is not there.
long long meminfo_bytes(const char *name);

// The CPUs this process may run on (a run pinned with taskset has fewer
// than the machine); 0 when the set cannot be read.
long usable_cpus();

// The local time now as 2027-01-02T07:13:31.123+00:00.
std::string iso_timestamp();

// What a name that is not a regular file is, for a refusal line: "a FIFO",
// "a symbolic link, which is not followed", ...
const char *kind_of_file(mode_t mode);

}  // namespace fsbench
