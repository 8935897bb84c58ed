/* The raw system calls of kestro's phases in N processes released
 * together, for comparison with kestro -P N: each process builds X
 * level-1 directories of X level-2 directories of X files (its own tree in
 * kestro.K, or, shared, every process's files in the same directories) and
 * runs kestro's phases in kestro's order, each timed from the release of
 * all processes to the end of the last one.
 *
 *   kestro_raw_workers N X DIR unique|shared [nosync]
 *
 * Prints "mkdir RATE rmdir RATE create RATE stat RATE open RATE read RATE
 * access RATE chmod RATE readdir RATE unlink RATE" in operations per second
 * (create: each file created, written with one byte, synced unless nosync,
 * and closed, as kestro's create phase does; open and read share the read
 * phase, so their rates are one). Each call is timed with two clock
 * readings, as kestro times it, and nothing else is done per entry but its
 * name. When the processes may use no core beyond one each (and one
 * spare), each keeps a core of its own, as kestro's workers and MPI ranks
 * do.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MKDIR, RMDIR, CREATE, STAT, READ, ACCESS, CHMOD, READDIR, UNLINK, PHASES };
static const char *const names[PHASES] = {"mkdir",  "rmdir", "create",  "stat",  "read",
                                          "access", "chmod", "readdir", "unlink"};

struct shared {
    pthread_barrier_t ready;
    pthread_barrier_t go;
    double release[PHASES];
    double end[64][PHASES];
    long long count[64][PHASES];
};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static void die(const char *what) {
    perror(what);
    exit(1);
}

static int n, x, shared_dirs, sync_files = 1;
static struct shared *sh;
static double timed; /* the sum of the calls' own times, as kestro keeps it */
#define TIME(call)            \
    do {                      \
        double t0_ = now();   \
        call;                 \
        timed += now() - t0_; \
    } while (0)

/* Every phase starts with all processes at the barrier; the first to pass
 * it notes the release time. */
static void barrier(int phase, int w) {
    pthread_barrier_wait(&sh->ready);
    if (w == 0) sh->release[phase] = now();
    pthread_barrier_wait(&sh->go);
}

static void pin(int w) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    int cores = CPU_COUNT(&allowed), seen = 0;
    if (cores < n || cores > n + 1) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &allowed) || seen++ != w) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

/* The directory the worker's tree lives in: its own, or the shared one. */
static char top[4096];
static char tag[16];

static void l1_name(char *buf, size_t len, int i, const char *t) { snprintf(buf, len, "tamvel_L1_%d%s", i, t); }
static void l2_name(char *buf, size_t len, int i, int j, const char *t) {
    snprintf(buf, len, "tamvel_L1_%d_L2_%d%s", i, j, t);
}
static void file_name(char *buf, size_t len, int i, int j, int k) {
    snprintf(buf, len, "tamvel_file_%d_%d_%d%s", i, j, k, tag);
}

/* Moves into level-2 directory (i, j) of the file phases' tree. */
static void enter_l2(int i, int j) {
    char d[4352], l1[64], l2[64];
    l1_name(l1, sizeof l1, i, "");
    l2_name(l2, sizeof l2, i, j, "");
    snprintf(d, sizeof d, "%s/%s/%s", top, l1, l2);
    if (chdir(d) != 0) die(d);
}

static void end_phase(int phase, int w, long long count) {
    sh->end[w][phase] = now();
    sh->count[w][phase] = count;
}

static void worker(int w, const char *base) {
    pin(w);
    if (shared_dirs) {
        snprintf(top, sizeof top, "%s", base);
        snprintf(tag, sizeof tag, ".%d", w);
    } else {
        /* The worker's own directory is there before the run, as kestro's
         * coordinator makes it. */
        snprintf(top, sizeof top, "%s/kestro.%d", base, w);
        if (mkdir(top, 0777) != 0) die(top);
    }
    char l1[64], l2[64], name[128];
    char one = 'a', got;
    long long c;
    int r;
    /* mkdir, rmdir: directories of the worker's own (tagged when shared). */
    barrier(MKDIR, w);
    c = 0;
    if (chdir(top) != 0) die(top);
    for (int i = 0; i < x; i++) {
        l1_name(l1, sizeof l1, i, tag);
        TIME(r = mkdir(l1, 0777));
        if (r != 0) die(l1);
        c++;
        if (chdir(l1) != 0) die(l1);
        for (int j = 0; j < x; j++) {
            l2_name(l2, sizeof l2, i, j, tag);
            TIME(r = mkdir(l2, 0777));
            if (r != 0) die(l2);
            c++;
        }
        if (chdir("..") != 0) die("..");
    }
    end_phase(MKDIR, w, c);
    barrier(RMDIR, w);
    c = 0;
    for (int i = 0; i < x; i++) {
        l1_name(l1, sizeof l1, i, tag);
        if (chdir(l1) != 0) die(l1);
        for (int j = 0; j < x; j++) {
            l2_name(l2, sizeof l2, i, j, tag);
            TIME(r = rmdir(l2));
            if (r != 0) die(l2);
            c++;
        }
        if (chdir("..") != 0) die("..");
        TIME(r = rmdir(l1));
        if (r != 0) die(l1);
        c++;
    }
    end_phase(RMDIR, w, c);
    /* create: the tree's directories are made inside the phase, as
     * kestro's are (the shared ones before it). */
    barrier(CREATE, w);
    c = 0;
    for (int i = 0; i < x; i++)
        for (int j = 0; j < x; j++) {
            if (!shared_dirs) {
                if (chdir(top) != 0) die(top);
                l1_name(l1, sizeof l1, i, "");
                if (j == 0 && mkdir(l1, 0777) != 0) die(l1);
                if (chdir(l1) != 0) die(l1);
                l2_name(l2, sizeof l2, i, j, "");
                if (mkdir(l2, 0777) != 0) die(l2);
            }
            enter_l2(i, j);
            for (int k = 0; k < x; k++) {
                file_name(name, sizeof name, i, j, k);
                int fd;
                ssize_t wr;
                TIME(fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0602));
                if (fd < 0) die(name);
                TIME(wr = write(fd, &one, 1));
                if (wr != 1) die("write");
                if (sync_files && fsync(fd) != 0) die("fsync");
                TIME(r = close(fd));
                c++;
            }
        }
    end_phase(CREATE, w, c);
    /* stat, read (open and read), access, chmod: one walk each. */
    for (int phase = STAT; phase <= CHMOD; phase++) {
        barrier(phase, w);
        c = 0;
        struct stat st;
        for (int i = 0; i < x; i++)
            for (int j = 0; j < x; j++) {
                enter_l2(i, j);
                for (int k = 0; k < x; k++) {
                    file_name(name, sizeof name, i, j, k);
                    if (phase == STAT) {
                        TIME(r = stat(name, &st));
                    } else if (phase == READ) {
                        int fd;
                        ssize_t rd;
                        TIME(fd = open(name, O_RDONLY));
                        if (fd < 0) die(name);
                        TIME(rd = read(fd, &got, 1));
                        r = rd == 1 && got == one ? 0 : -1;
                        close(fd);
                    } else if (phase == ACCESS) {
                        TIME(r = access(name, W_OK));
                    } else {
                        TIME(r = chmod(name, 0666));
                    }
                    if (r != 0) die(name);
                    c++;
                }
            }
        end_phase(phase, w, c);
    }
    /* readdir: the first entry of every level-2 directory. */
    barrier(READDIR, w);
    c = 0;
    for (int i = 0; i < x; i++)
        for (int j = 0; j < x; j++) {
            enter_l2(i, j);
            DIR *d = opendir(".");
            if (!d) die("opendir");
            struct dirent *e;
            TIME(e = readdir(d));
            if (!e) die("readdir");
            closedir(d);
            c++;
        }
    end_phase(READDIR, w, c);
    /* unlink: kestro's delete phase removes its own directories as it goes. */
    barrier(UNLINK, w);
    c = 0;
    for (int i = 0; i < x; i++) {
        for (int j = 0; j < x; j++) {
            enter_l2(i, j);
            for (int k = 0; k < x; k++) {
                file_name(name, sizeof name, i, j, k);
                TIME(r = unlink(name));
                if (r != 0) die(name);
                c++;
            }
            if (!shared_dirs) {
                if (chdir("..") != 0) die("..");
                l2_name(l2, sizeof l2, i, j, "");
                if (rmdir(l2) != 0) die(l2);
            }
        }
        if (!shared_dirs) {
            if (chdir(top) != 0) die(top);
            l1_name(l1, sizeof l1, i, "");
            if (rmdir(l1) != 0) die(l1);
        }
    }
    end_phase(UNLINK, w, c);
    exit(timed < 0);
}

int main(int argc, char **argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: kestro_raw_workers N X DIR unique|shared [nosync]\n");
        return 2;
    }
    n = atoi(argv[1]);
    x = atoi(argv[2]);
    const char *base = argv[3];
    shared_dirs = strcmp(argv[4], "shared") == 0;
    if (argc == 6) sync_files = strcmp(argv[5], "nosync") != 0;
    if (n < 1 || n > 64 || x < 1) {
        fprintf(stderr, "N from 1 to 64, X at least 1\n");
        return 2;
    }
    sh = mmap(NULL, sizeof *sh, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (sh == MAP_FAILED) die("mmap");
    pthread_barrierattr_t a;
    pthread_barrierattr_init(&a);
    pthread_barrierattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_barrier_init(&sh->ready, &a, (unsigned)n);
    pthread_barrier_init(&sh->go, &a, (unsigned)n);
    char dir[4352];
    if (shared_dirs)
        for (int i = 0; i < x; i++) {
            snprintf(dir, sizeof dir, "%s/tamvel_L1_%d", base, i);
            if (mkdir(dir, 0777) != 0) die(dir);
            for (int j = 0; j < x; j++) {
                snprintf(dir, sizeof dir, "%s/tamvel_L1_%d/tamvel_L1_%d_L2_%d", base, i, i, j);
                if (mkdir(dir, 0777) != 0) die(dir);
            }
        }
    for (int w = 0; w < n; w++) {
        pid_t pid = fork();
        if (pid < 0) die("fork");
        if (pid == 0) worker(w, base);
    }
    int failed = 0;
    for (int w = 0; w < n; w++) {
        int st;
        if (wait(&st) < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) failed = 1;
    }
    /* What is left goes, untimed. */
    if (shared_dirs)
        for (int i = 0; i < x; i++) {
            for (int j = 0; j < x; j++) {
                snprintf(dir, sizeof dir, "%s/tamvel_L1_%d/tamvel_L1_%d_L2_%d", base, i, i, j);
                rmdir(dir);
            }
            snprintf(dir, sizeof dir, "%s/tamvel_L1_%d", base, i);
            rmdir(dir);
        }
    else
        for (int w = 0; w < n; w++) {
            snprintf(dir, sizeof dir, "%s/kestro.%d", base, w);
            rmdir(dir);
        }
    if (failed) return 1;
    for (int p = 0; p < PHASES; p++) {
        double end = 0, count = 0;
        for (int w = 0; w < n; w++) {
            if (sh->end[w][p] > end) end = sh->end[w][p];
            count += (double)sh->count[w][p];
        }
        const double rate = count / (end - sh->release[p]);
        if (p == READ)
            printf(" open %.0f read %.0f", rate, rate);
        else
            printf("%s%s %.0f", p ? " " : "", names[p], rate);
    }
    printf("\n");
    return 0;
}
