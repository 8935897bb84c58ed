// File access shared by the tests: the safe open and the removal of the
// files a run creates, memory maps of the test file, record and whole-file
// locks, the compute delay, read-ahead disturbance, the remount purge and
// the asynchronous entry points this platform does without.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/measure/clocks.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/hooks.h"
#include "tamvel/status_area/stream_context.h"
#include "tamvel/test_data/test_data.h"

namespace {

// A scratch area of 2 * n bytes and a pointer (area + n) & -n inside it, with
// n bytes behind it whatever n is.
char *aligned_in(char *area, long long n) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(area);
    const uintptr_t un = static_cast<uintptr_t>(n);
    return reinterpret_cast<char *>((a + un) & (0 - un));
}

int set_lock(int fd, short type, long long offset, long long size) {
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = size;
    lock.l_pid = getpid();
    return fcntl(fd, F_SETLKW, &lock);
}

short lock_type(int op, int rdwr) {
    if (op == 0) return F_UNLCK;
    return rdwr ? F_RDLCK : F_WRLCK;
}

// Runs program with one argument, without a shell, and waits for it. The
// argument reaches the program as it stands, whatever characters it holds.
// Returns its wait status, or -1 when it could not be started.
int run_with_argument(const char *program, const char *argument) {
    char *const argv[] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The interrupt signals are blocked in this process for its signal
        // thread; the command gets them back.
        child_signal_handling();
        execvp(program, argv);
        _exit(127);
    }
    // An interrupt ends it with the run. No time bound: an unmount may
    // take long to write back what the cache holds.
    note_helper(pid);
    int status = -1;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            note_helper(0);
            return -1;
        }
    }
    note_helper(0);
    return status;
}

// A remount that did not happen leaves the cache full: every rate after it
// would be the page cache's under a cold-cache label. The run stops.
void remount_step(const char *program) {
    const int status = run_with_argument(program, mountname);
    if (status == 0) return;
    if (status == -1)
        printf("\nRemount of %s failed: %s could not be started. The cache was not emptied.\n", mountname, program);
    else if (WIFSIGNALED(status))
        printf("\nRemount of %s failed: %s was killed by signal %d. The cache was not emptied.\n", mountname, program,
               WTERMSIG(status));
    else
        printf("\nRemount of %s failed: %s ended with status %d. The cache was not emptied.\n", mountname, program,
               WEXITSTATUS(status));
    if (!no_unlink) remove_test_file(filename);
    exit(EXIT_REMOUNT_FAILED);
}

}  // namespace

namespace {

// Bytes of a file of filebytes that the file system cannot hold beyond
// the blocks the file has already: 0 when it fits (or cannot be told).
long long space_missing(int fd, long long filebytes) {
    struct stat st;
    struct statvfs fs;
    if (fstat(fd, &st) != 0 || fstatvfs(fd, &fs) != 0) return 0;
    // Root may also use the blocks kept back for it.
    const unsigned long long blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    const long long free_bytes = static_cast<long long>(blocks * fs.f_frsize);
    const long long need = filebytes - static_cast<long long>(st.st_blocks) * 512;
    return need > free_bytes ? need - free_bytes : 0;
}

[[noreturn]] void extend_failed() {
    printf("Unable to write file\n");
    if (!no_unlink) remove_test_file(filename);
    stream_exit(EXIT_EXTEND_FAILED);
}

[[noreturn]] void no_async(int code) {
    printf("Your system does not support async I/O\n");
    exit(code);
}

}  // namespace

char *initfile(int fd, long long filebytes, int flag, int prot) {
    if (flag) {
        // The file is extended sparsely, so its blocks are allocated by the
        // stores through the map; a file system that cannot hold them would
        // end those stores with a bus error. Said before the map instead.
        const long long short_by = space_missing(fd, filebytes);
        if (short_by > 0) {
            fprintf(stderr, "%s: %lld more bytes are needed than the file system has free\n", filename, short_by);
            extend_failed();
        }
        char *area = static_cast<char *>(calloc(2, static_cast<size_t>(reclen)));
        char *scratch = aligned_in(area, reclen);
        lseek(fd, filebytes - reclen, SEEK_SET);
        ssize_t n = area ? write(fd, scratch, static_cast<size_t>(reclen)) : -1;
        free(area);
        if (n <= 0) extend_failed();
        lseek(fd, 0, SEEK_SET);
    }
    const int flags = (prot & PROT_WRITE) ? MAP_SHARED : MAP_PRIVATE;
    void *map = mmap(nullptr, static_cast<size_t>(filebytes), prot, flags, fd, 0);
    if (map == MAP_FAILED) {
        printf("\nMapping failed, errno %d Flags = %x\n", errno, flags);
        stream_exit(EXIT_MAP_FAILED);
    }
    return static_cast<char *>(map);
}

void mmap_end(char *buffer, long long size) {
    if (munmap(buffer, static_cast<size_t>(size)) < 0)
        printf("munmap buffer %lx, size %lld failed.\n", reinterpret_cast<unsigned long>(buffer), size);
}

void fill_area(const char *src, char *dest, long long length) { memcpy(dest, src, static_cast<size_t>(length)); }

int mylockf(int fd, int op, int rdwr) { return set_lock(fd, lock_type(op, rdwr), 0, 0); }

int mylockr(int fd, int op, int rdwr, long long offset, long long size) {
    return set_lock(fd, lock_type(op, rdwr), offset, size);
}

float do_compute(float delay) {
    if (delay == 0.0f) return 0.0f;
    const double start = time_so_far();
    double spent;
    do {
        spent = time_so_far() - start;
    } while (spent < delay);
    return static_cast<float>(spent);
}

void disrupt(int fd) {
    char *area = static_cast<char *>(malloc(static_cast<size_t>(2 * page_size)));
    if (area == nullptr) return;
    char *scratch = aligned_in(area, page_size);
    const size_t amount = direct_flag ? static_cast<size_t>(page_size) : 1;
    const off_t saved = lseek(fd, 0, SEEK_CUR);
    lseek(fd, 0, SEEK_SET);
    if (read(fd, scratch, amount) < 0) {
    }
    lseek(fd, page_size, SEEK_SET);
    if (read(fd, scratch, amount) < 0) {
    }
    lseek(fd, saved, SEEK_SET);
    free(area);
}

void disruptw(HANDLE handle) {
    char *area = static_cast<char *>(malloc(static_cast<size_t>(2 * page_size)));
    if (area == nullptr) return;
    char *scratch = aligned_in(area, page_size);
    const DWORD page = static_cast<DWORD>(page_size);
    DWORD done;
    // The position is saved with its high half too: the low 32 bits alone
    // would send the reader of a file beyond 4 GiB back to the wrong record.
    long saved_high = 0;
    const DWORD saved = SetFilePointer(handle, 0, &saved_high, FILE_CURRENT);
    SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    ReadFile(handle, scratch, page, &done, nullptr);
    SetFilePointer(handle, static_cast<long>(page_size), nullptr, FILE_BEGIN);
    ReadFile(handle, scratch, page, &done, nullptr);
    SetFilePointer(handle, static_cast<long>(saved), &saved_high, FILE_BEGIN);
    free(area);
}

// The mount point is passed as one argument, never through a shell, so no
// character in it can change what runs.
void purge_buffer_cache() {
    remount_step("umount");
    remount_step("mount");
}

void async_init() { no_async(EXIT_ASYNC_INIT); }
void async_read() { no_async(EXIT_ASYNC_READ); }
void async_read_no_copy() { no_async(EXIT_ASYNC_READ_NO_COPY); }
void async_write() { no_async(EXIT_ASYNC_WRITE); }
void async_write_no_copy() { no_async(EXIT_ASYNC_WRITE_NO_COPY); }
void async_release() { no_async(EXIT_ASYNC_RELEASE); }

void say_write_error(int fd, const char *buf, long long len, long long result, long long offset) {
    if (result < 0) {
        perror("write");
        return;
    }
    if (result >= len) return;
    const size_t rest = static_cast<size_t>(len - result);
    const ssize_t again = offset < 0 ? write(fd, buf + result, rest) : pwrite(fd, buf + result, rest, offset + result);
    if (again < 0)
        perror("write");
    else
        fprintf(stderr, "write: %lld of %lld bytes written\n", result, len);
}
