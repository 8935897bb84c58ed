// Memory shared with forked streams, the pause of every wait loop, the
// signal sender, the thread layer and the external monitor hooks.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tamvel/ground/config.h"
#include "tamvel/ground/hooks.h"
#include "tamvel/status_area/status_area.h"

long long chid;                    // index of the current process stream
long long childids[MAXSTREAMS];    // pid, client number or thread index per stream
pthread_t p_childids[MAXSTREAMS];  // handle of each thread stream
char *barray[MAXSTREAMS];          // buffer of each thread stream
int debug1, cdebug, mdebug;        // debugging prints
char *shmaddr;                     // the status area
char *haveshm;                     // the status area once obtained
child_status *child_stat;          // the record being handled
char stoptime;                     // stop byte of thread streams
char *stop_flag = &stoptime;       // the stop byte in use
std::atomic<int> client_error{0};

namespace {

stream_worker thread_workers[MAXSTREAMS];
std::atomic<bool> thread_running[MAXSTREAMS];

// The current thread's stream index, or -1 outside a thread stream.
thread_local long long my_thread_index = -1;

void *thread_start(void *arg) {
    my_thread_index = reinterpret_cast<intptr_t>(arg);
    release_abort_park();
    thread_workers[my_thread_index](my_thread_index);
    thread_exit();
}

}  // namespace

long long l_max(long long a, long long b) { return a > b ? a : b; }
long long l_min(long long a, long long b) { return a < b ? a : b; }

char *alloc_mem(long long bytes, int share) {
    long long size = l_max(bytes, page_size);
    if (!share || !(distributed || (trflag && !use_thread)))
        return static_cast<char *>(malloc(static_cast<size_t>(size)));

    // Forked streams see the memory through a mapping of an unlinked file.
    long long length = (size + page_size) & ~(page_size - 1);
    char name[] = "mmap_tmp_XXXXXX";
    // An interrupt waits until the file has lost its name again.
    hold_abort_park();
    int fd = mkstemp(name);
    if (fd < 0) {
        release_abort_park();
        printf("Unable to create tmp file\n");
        exit(EXIT_SHM_TMPFILE);
    }
    void *zeros = calloc(1, static_cast<size_t>(length));
    bool filled = zeros && write(fd, zeros, static_cast<size_t>(length)) == length;
    free(zeros);
    void *addr =
        filled ? mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    int err = filled ? errno : ENOSPC;
    unlink(name);
    release_abort_park();
    if (addr == MAP_FAILED) {
        printf("\nUnable to get memory segment\n");
        printf("Error %d\n", err);
        exit(EXIT_SHM_MAP);
    }
    if (debug1) printf("Got shared memory for size %d\n", static_cast<int>(length));
    return static_cast<char *>(addr);
}

void Poll(long long usec) {
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(usec / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(usec % 1000000);
    select(0, nullptr, nullptr, nullptr, &tv);
}

void Kill(long long pid, long long sig) {
    if (!xflag) kill(static_cast<pid_t>(pid), static_cast<int>(sig));
}

long long mythread_create(stream_worker worker, long long index) {
    thread_workers[index] = worker;
    thread_running[index].store(true);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t handle{};
    hold_abort_park();
    int rc = pthread_create(&handle, &attr, thread_start, reinterpret_cast<void *>(static_cast<intptr_t>(index)));
    int err = errno;
    p_childids[index] = handle;
    release_abort_park();
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        thread_running[index].store(false);
        printf("Thread create failed. Returned %d Errno = %d\n", rc, err);
    }
    if (debug1) {
        printf("\nthread created has an id of %lx\n", static_cast<unsigned long>(handle));
        printf("meme %ld\n", static_cast<long>(index));
    }
    return rc != 0 ? -1 : index;
}

void thread_exit() {
    if (my_thread_index >= 0) thread_running[my_thread_index].store(false);
    pthread_exit(nullptr);
}

int thread_join(long long index, void *) {
    int rc = pthread_join(p_childids[index], nullptr);
    if (rc != 0) printf("Thread join returned error %d\n", rc);
    return 0;
}

bool stream_thread_alive(long long index) { return thread_running[index].load(); }

void stream_file_name(char *name, long long k) {
    if (mfflag)
        snprintf(name, NAME_LEN, "%s", filearray[k]);
    else
        snprintf(name, NAME_LEN, "%s.DUMMY.%lld", filearray[k], k);
}

namespace {

void end_failed_stream(long long index, int status) {
    // A cluster client's master must hear of it, or it would count a dead
    // stream or wait for its figures.
    if (distributed && client_tamvel) tell_master_failed(index, status);
    if (!use_thread || my_thread_index < 0) exit(status);
    // Streams failing together: the one that ends the run names itself. The
    // line is made here and printed by the abort path's one winner, so a
    // stream parked between naming itself and ending the run cannot leave
    // the run unnamed.
    char line[96];
    snprintf(line, sizeof line, "\nThroughput test stopped: thread %lld failed with status %d\n", index, status);
    abort_with_stream_status(status, line);
}

}  // namespace

void install_throughput_hooks() { hooks.stream_failed = end_failed_stream; }

namespace {

// The command, the phase name and the suffix must fit the 256-byte buffer;
// a command that would not fit is not run at all rather than cut short.
void run_monitor(const char *command, const char *name, const char *suffix) {
    if (!command[0]) return;
    char line[256];
    int n = snprintf(line, sizeof line, "%s %s%s", command, name, suffix);
    if (n < 0 || n >= static_cast<int>(sizeof line)) return;
    if (system(line) == -1) {
        // Fire and forget: the monitor's status is not the benchmark's.
    }
}

}  // namespace

void start_monitor(const char *name) { run_monitor(imon_start, name, "&"); }
void stop_monitor(const char *name) { run_monitor(imon_stop, name, " &"); }

stream_counter *stream_counters = nullptr;

void share_stream_counters() {
    if (stream_counters) return;
    char *area = alloc_mem(static_cast<long long>(sizeof(stream_counter)) * MAXSTREAMS + 64, 1);
    if (!area) return;
    // alloc_mem gives page-aligned shared memory, or malloc's: a line apart either way.
    char *line = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(area) + 63) & ~uintptr_t(63));
    stream_counters = new (line) stream_counter[MAXSTREAMS];
}

std::atomic<long long> *stream_counter_of(long long index, std::atomic<long long> &own) {
    if (!stream_counters || index < 0 || index >= MAXSTREAMS) return &own;
    return &stream_counters[index].kb;
}
