/*
 * Answers questions about the host from procfs, system calls and a fixed table, opening and
 * closing what it needs within each call and keeping no state between calls. A failed probe comes
 * back as a value the caller can test, such as an empty string, -1 or 0. The file system lookup
 * tries the mount table first and the magic number second, since several types can share one
 * number.
 */
#include "common/system_probe.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace fsbench {

std::string mount_type(const char *dir) {
    struct stat st;
    if (stat(dir, &st) != 0) return "";
    FILE *f = fopen("/proc/self/mountinfo", "re");
    if (!f) return "";
    char line[4096];
    std::string type;
    while (fgets(line, sizeof line, f)) {
        unsigned maj = 0, min = 0;
        if (sscanf(line, "%*d %*d %u:%u", &maj, &min) != 2) continue;
        if (makedev(maj, min) != st.st_dev) continue;
        // The optional fields before " - " vary in number, so the type is found from this
        // separator and not by counting columns.
        const char *sep = strstr(line, " - ");
        char fstype[64];
        if (sep && sscanf(sep + 3, "%63s", fstype) == 1) {
            type = fstype;
            break;
        }
    }
    fclose(f);
    return type;
}

const char *magic_name(unsigned long magic) {
    static const struct {
        unsigned long magic;
        const char *name;
    } known[] = {
        {0xEF53, "ext4"},  // ext2, ext3 and ext4 share it
        {0x58465342, "xfs"},  {0x9123683E, "btrfs"},    {0x01021994, "tmpfs"}, {0x858458F6, "ramfs"},
        {0x6969, "nfs"},      {0x794C7630, "overlay"},  {0x2FC12FC1, "zfs"},   {0xF2F52010, "f2fs"},
        {0x65735546, "fuse"}, {0xFF534D42, "cifs"},     {0xFE534D42, "smb2"},  {0x5346544E, "ntfs"},
        {0x4D44, "vfat"},     {0x2011BAB0, "exfat"},    {0x00C36400, "ceph"},  {0x73717368, "squashfs"},
        {0x3153464A, "jfs"},  {0x52654973, "reiserfs"}, {0x9FA0, "proc"},      {0x62656572, "sysfs"},
        {0x47504653, "gpfs"}, {0x0BD00BD0, "lustre"},
    };
    for (const auto &k : known)
        if (magic == k.magic) return k.name;
    return "unknown";
}

std::string filesystem_type(const char *dir) {
    std::string type = mount_type(dir);
    if (!type.empty()) return type;
    struct statfs fs;
    return statfs(dir, &fs) == 0 ? magic_name(static_cast<unsigned long>(fs.f_type)) : "unknown";
}

long long meminfo_bytes(const char *name) {
    FILE *f = fopen("/proc/meminfo", "re");
    if (!f) return -1;
    char line[256];
    long long v = -1;
    const size_t n = strlen(name);
    while (fgets(line, sizeof line, f)) {
        // The colon must follow at once, so "Active" does not match "Active(anon):". Equal
        // prefixes mean the line has at least n characters, so line[n] is at worst its terminator.
        if (strncmp(line, name, n) == 0 && line[n] == ':') {
            // strtoll skips the padding and stops at " kB": 16 kB gives 16384.
            v = strtoll(line + n + 1, nullptr, 10) * 1024;
            break;
        }
    }
    fclose(f);
    return v;
}

long usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

std::string iso_timestamp() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    char base[32], zone[8];
    strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
    strftime(zone, sizeof zone, "%z", &tm);  // +hhmm
    char out[64];
    // The zone is cut in two to gain its colon: "+0530" gives "+05" and "30". Milliseconds are
    // truncated, so they stay at 999 or below.
    snprintf(out, sizeof out, "%s.%03ld%.3s:%.2s", base, ts.tv_nsec / 1000000, zone, zone + 3);
    return out;
}

// Expects a mode already known not to be regular, as a regular one would also reach the last line.
// A link shows only in a mode from lstat or its like.
const char *kind_of_file(mode_t m) {
    if (S_ISLNK(m)) return "a symbolic link, which is not followed";
    if (S_ISDIR(m)) return "a directory";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISSOCK(m)) return "a socket";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    return "not a regular file";
}

}  // namespace fsbench
