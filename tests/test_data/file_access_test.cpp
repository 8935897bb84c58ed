// File access: maps, locks, compute delay, read-ahead disturbance, the
// remount purge and the asynchronous entry points.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "tamvel/measure/clocks.h"
#include "tests/support/run_program.h"
#include "tests/test_data/td_support.h"

using tdtest::in_child;
using testsupport::ScratchDir;

namespace {

// path is built from dir, so dir has to be declared first. Each test gets a new fixture and with
// it an empty directory.
class FileAccess : public tdtest::Settings {
  protected:
    ScratchDir dir;
    std::string path = dir.file("f");
    int open_file(int flags = O_RDWR | O_CREAT) { return open(path.c_str(), flags, 0644); }
};

// -1 marks a file that stat cannot reach, apart from the 0 of an empty one.
off_t file_size(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

// Permissions of the mapping at addr as /proc lists them ("rw-s", "r--p").
std::string map_perms(const void *addr) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto a = reinterpret_cast<uintptr_t>(addr);
    while (std::getline(maps, line)) {
        uintptr_t lo, hi;
        char perms[5] = {};
        // A line begins with the range in hex and the four flags. The end is exclusive: an address
        // equal to hi belongs to a later mapping. An address in no range gives an empty string.
        if (sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3 && a >= lo && a < hi) return perms;
    }
    return "";
}

TEST_F(FileAccess, InitfileExtendsTheFileAndMapsWritableShared) {
    reclen = 4096;
    int fd = open_file();
    ASSERT_GE(fd, 0);
    // The file is new and empty, so the size of 20480 bytes checked next can only come from
    // initfile.
    char *map = initfile(fd, 5 * 4096, 1, PROT_READ | PROT_WRITE);
    EXPECT_EQ(file_size(path), 5 * 4096);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    EXPECT_EQ(map_perms(map), "rw-s");
    // Only the second page is written through the map, then read back through the descriptor at
    // the same offset. With a private mapping the file would keep its old bytes.
    memset(map + 4096, 'x', 4096);
    msync(map, 5 * 4096, MS_SYNC);
    mmap_end(map, 5 * 4096);
    char back[4096];
    ASSERT_EQ(pread(fd, back, sizeof back, 4096), 4096);
    EXPECT_EQ(std::string(back, 4096), std::string(4096, 'x')) << "stores reach the file";
    close(fd);
}

TEST_F(FileAccess, InitfileReadOnlyMapsAnExistingFilePrivately) {
    reclen = 4096;
    // The file has its full size beforehand; with 0 as the third argument initfile must map it and
    // leave the size alone.
    testsupport::write_file(path, std::string(8192, 'q'));
    int fd = open_file(O_RDONLY);
    char *map = initfile(fd, 8192, 0, PROT_READ);
    EXPECT_EQ(map_perms(map), "r--p");
    EXPECT_EQ(std::string(map, 8192), std::string(8192, 'q'));
    EXPECT_EQ(file_size(path), 8192);
    mmap_end(map, 8192);
    close(fd);
}

TEST_F(FileAccess, InitfileFailuresEndTheProcess) {
    reclen = 4096;
    testsupport::write_file(path, "");
    // initfile ends the process on failure, so each case runs in a child. Here the file is empty
    // and the descriptor read-only, so it cannot be extended to 8192 bytes.
    auto r = in_child([&] {
        int fd = open(path.c_str(), O_RDONLY);
        initfile(fd, 8192, 1, PROT_READ);
    });
    EXPECT_EQ(r.status, 181);
    EXPECT_EQ(r.out, "Unable to write file\n");

    r = in_child([&] {
        int fd = open(path.c_str(), O_RDONLY);
        initfile(fd, 0, 0, PROT_READ);  // an empty mapping is refused
    });
    EXPECT_EQ(r.status, 168);
    char want[100];
    // mmap refuses a length of 0 with EINVAL. On Linux the line reads "errno 22 Flags = 2".
    snprintf(want, sizeof want, "\nMapping failed, errno %d Flags = %x\n", EINVAL, MAP_PRIVATE);
    EXPECT_EQ(r.out, want);
}

TEST_F(FileAccess, MmapEndReportsAFailureAndGoesOn) {
    // 4097 is 0x1001, one byte past a page boundary, which munmap refuses. The message has the
    // address in hex but the size in decimal, as 100 would be 64 in hex.
    char *bad = reinterpret_cast<char *>(uintptr_t{4097});
    std::string out = tdtest::capture([&] { mmap_end(bad, 100); });
    EXPECT_EQ(out, "munmap buffer 1001, size 100 failed.\n");
}

TEST_F(FileAccess, FillAreaCopiesTheRecord) {
    std::vector<char> a(1000), b(1000, 0);
    // Neighbouring bytes differ, so a copy shifted by one would show. The last, a[999], is 6993
    // modulo 256 = 81, not 0, so copying one byte too many would change b[999].
    for (int i = 0; i < 1000; ++i) a[i] = static_cast<char>(i * 7);
    fill_area(a.data(), b.data(), 999);
    EXPECT_EQ(memcmp(a.data(), b.data(), 999), 0);
    EXPECT_EQ(b[999], 0);
}

// Whether another process could take a lock of type over [start, start+len).
bool free_for_other(const std::string &path, short type, off_t start, off_t len) {
    // These locks belong to a process and never conflict within it, so the question has to come
    // from another one. The child also keeps the parent's locks intact: closing any descriptor of
    // the file in the parent would drop them.
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = len;
        // F_SETLK fails at once instead of waiting. A lock that was granted goes away when the
        // child exits, so the probe leaves nothing behind. A len of 0 reaches to the end of the
        // file, however far it grows.
        _exit(fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    int st;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

TEST_F(FileAccess, WholeFileLocks) {
    testsupport::write_file(path, std::string(8192, 'a'));
    int fd = open_file();
    ASSERT_EQ(mylockf(fd, 1, 0), 0);
    // Offset 1048576 lies far beyond the 8192 bytes of the file. That even a read lock is refused
    // there shows that the lock held is exclusive.
    EXPECT_FALSE(free_for_other(path, F_RDLCK, 1 << 20, 1)) << "covers the file as it grows";
    EXPECT_EQ(mylockf(fd, 0, 1), 0);  // unlock whatever rdwr says
    EXPECT_TRUE(free_for_other(path, F_WRLCK, 0, 0));

    // With 1 as the last argument the lock is shared: another reader gets in, a writer does not.
    ASSERT_EQ(mylockf(fd, 1, 1), 0);
    EXPECT_TRUE(free_for_other(path, F_RDLCK, 0, 0)) << "read locks are shared";
    EXPECT_FALSE(free_for_other(path, F_WRLCK, 0, 0));
    EXPECT_EQ(mylockf(fd, 0, 0), 0);
    EXPECT_TRUE(free_for_other(path, F_WRLCK, 0, 0));
    close(fd);
}

TEST_F(FileAccess, RecordLocksCoverOnlyTheirRange) {
    testsupport::write_file(path, std::string(16384, 'a'));
    int fd = open_file();
    // Locks bytes 4096 to 8191. The probes take the ranges that touch it on both sides, 0 to 4095
    // and 8192 onwards, and then its last byte, so an error of one byte at either end of the range
    // would show.
    ASSERT_EQ(mylockr(fd, 1, 0, 4096, 4096), 0);
    EXPECT_TRUE(free_for_other(path, F_WRLCK, 0, 4096));
    EXPECT_TRUE(free_for_other(path, F_WRLCK, 8192, 4096));
    EXPECT_FALSE(free_for_other(path, F_RDLCK, 8191, 1));
    EXPECT_EQ(mylockr(fd, 0, 0, 4096, 4096), 0);
    EXPECT_TRUE(free_for_other(path, F_WRLCK, 4096, 4096));
    close(fd);
}

TEST_F(FileAccess, LockWaitsForAConflictingHolder) {
    testsupport::write_file(path, "data");
    int fd = open_file();
    ASSERT_EQ(mylockf(fd, 1, 0), 0);
    // A forked child does not inherit the parent's locks, so its own request competes with the one
    // held here.
    pid_t pid = fork();
    if (pid == 0) {
        int cfd = open(path.c_str(), O_RDWR);
        _exit(mylockf(cfd, 1, 0) == 0 ? 0 : 1);
    }
    usleep(150 * 1000);
    int st;
    // WNOHANG gives 0 while the child is still running. Once the parent unlocks, the blocking
    // waitpid below returns only if the child got its lock and ended.
    EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0) << "the second locker must wait";
    mylockf(fd, 0, 0);
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    close(fd);
}

TEST_F(FileAccess, ComputeDelayIsABusyWaitOfAtLeastTheDelay) {
    EXPECT_EQ(do_compute(0.0f), 0.0f);
    // The function's own figure and the time measured around the call are checked separately, so a
    // wrong return value cannot hide a wait that was too short. The delay is in seconds: 0.002 is
    // 2 ms.
    const double t0 = time_so_far();
    const float spent = do_compute(0.002f);
    const double wall = time_so_far() - t0;
    EXPECT_GE(spent, 0.002f);
    EXPECT_LT(spent, 1.0f);
    EXPECT_GE(wall, 0.002);
}

TEST_F(FileAccess, DisruptKeepsThePosition) {
    testsupport::write_file(path, std::string(3 * 4096, 'a'));
    int fd = open_file(O_RDONLY);
    for (int direct : {0, 1}) {
        direct_flag = direct;
        // 5000 is not a multiple of 4096, so a position restored only to a page or record boundary
        // would be noticed. Both values of direct_flag are tried.
        lseek(fd, 5000, SEEK_SET);
        disrupt(fd);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5000) << direct;
    }
    close(fd);
}

TEST_F(FileAccess, DisruptwKeepsThePosition) {
    testsupport::write_file(path, std::string(3 * 4096, 'a'));
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The second position is 21474844672, whose low 32 bits are again 8192. Restoring only the low
    // half would end at 8192 and fail the check. Seeking past the end of the file is allowed, so
    // no large file is needed.
    for (long long pos : {8192LL, (5LL << 32) + 8192}) {  // beyond 4 GiB: the high half too
        ASSERT_EQ(lseek(h, pos, SEEK_SET), pos);
        disruptw(h);
        EXPECT_EQ(lseek(h, 0, SEEK_CUR), pos);
    }
    CloseHandle(h);
}

TEST_F(FileAccess, PurgeRunsUmountThenMountWithTheMountPointAsOneArgument) {
    const std::string bin = dir.file("bin");
    const std::string work = dir.file("work");
    mkdir(bin.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    const std::string log = dir.file("calls.log");
    for (const char *prog : {"umount", "mount"}) {
        const std::string script = bin + "/" + prog;
        testsupport::write_file(script,
                                "#!/bin/sh\nprintf '%s %d [%s]\\n' \"${0##*/}\" \"$#\" \"$1\" >> '" + log + "'\n");
        chmod(script.c_str(), 0755);
    }
    // A shell given this text unquoted would split it at the space and run the touch commands,
    // leaving files whose names start with pwned.
    const std::string point = "a b;touch pwned$(touch pwned2)`touch pwned3`";
    auto r = in_child(
        [&] {
            const char *old = getenv("PATH");
            setenv("PATH", (bin + ":" + (old ? old : "")).c_str(), 1);
            snprintf(mountname, sizeof mountname, "%s", point.c_str());
            purge_buffer_cache();
        },
        work);
    EXPECT_EQ(r.status, tdtest::RETURNED);
    // The order of the lines shows umount ran before mount, and the count of 1 that the mount
    // point arrived whole, space included.
    EXPECT_EQ(testsupport::read_file(log), "umount 1 [" + point + "]\nmount 1 [" + point + "]\n");
    // Nothing of the mount point ran as a command, here or where it was run.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bin", "calls.log", "work"}));
    // A touch with a relative name would have left its file in the directory the child ran in.
    DIR *d = opendir(work.c_str());
    int names = 0;
    while (dirent *e = readdir(d)) names += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(names, 0);
}

TEST_F(FileAccess, AsyncEntryPointsReportAndEndWithTheirCodes) {
    // Each function ends its process, so each case has a child of its own. async_init and
    // async_read_no_copy share the code 172.
    struct Case {
        void (*fn)();
        int code;
    } cases[] = {{async_read, 169}, {async_write_no_copy, 170}, {async_write, 171},
                 {async_init, 172}, {async_read_no_copy, 172},  {async_release, 173}};
    for (const auto &c : cases) {
        auto r = in_child([&] { c.fn(); });
        EXPECT_EQ(r.status, c.code);
        EXPECT_EQ(r.out, "Your system does not support async I/O\n");
    }
}

}  // namespace
