/* The raw system calls of kestro's create, stat and delete phases in N
 * processes released together, for comparison with kestro -P N: each
 * process builds X level-1 directories of X level-2 directories of X files
 * (its own tree in kestro.K, or, shared, every process's files in the same
 * directories), and each phase is timed from the release of all processes
 * to the end of the last one.
 *
 *   kestro_raw_workers N X DIR unique|shared
 *
 * Prints "create RATE stat RATE unlink RATE" in operations per second
 * (create: each file created, written with one byte, synced and closed, as
 * kestro's create phase does). Each call is timed with two clock readings,
 * as kestro times it, and nothing else is done per file but its name.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { PHASES = 3 };

struct shared {
    pthread_barrier_t ready;
    pthread_barrier_t go;
    double release[PHASES];
    double end[64][PHASES];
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

static int n, x, shared_dirs;
static struct shared *sh;
static double timed; /* the sum of the calls' own times, as kestro keeps it */
#define TIME(call)            \
    do {                      \
        double t0_ = now();   \
        call;                 \
        timed += now() - t0_; \
    } while (0)

static void path_of(char *buf, size_t len, const char *base, int w, int i, int j, int k) {
    char tag[16] = "";
    if (shared_dirs) snprintf(tag, sizeof tag, ".%d", w);
    if (shared_dirs)
        snprintf(buf, len, "%s/tamvel_L1_%d/tamvel_L1_%d_L2_%d/tamvel_file_%d_%d_%d%s", base, i, i, j, i, j, k, tag);
    else
        snprintf(buf, len, "%s/kestro.%d/tamvel_L1_%d/tamvel_L1_%d_L2_%d/tamvel_file_%d_%d_%d", base, w, i, i, j, i, j,
                 k);
}

/* Every phase starts with all processes at the barrier; the first to pass
 * it notes the release time. */
static void barrier(int phase, int w) {
    pthread_barrier_wait(&sh->ready);
    if (w == 0) sh->release[phase] = now();
    pthread_barrier_wait(&sh->go);
}

static void worker(int w, const char *base) {
    char dir[4096], f[4096];
    /* The worker's own directory is there before the run, as kestro's
     * coordinator makes it; its tree's directories are made inside the
     * create phase, as kestro does. */
    if (!shared_dirs) {
        snprintf(dir, sizeof dir, "%s/kestro.%d", base, w);
        if (mkdir(dir, 0777) != 0) die(dir);
    }
    /* Files are named relative to their level-2 directory, as kestro works
     * inside it. */
    char name[128];
    char one = 'a';
    barrier(0, w);
    for (int i = 0; i < x; i++)
        for (int j = 0; j < x; j++) {
            if (!shared_dirs) {
                snprintf(dir, sizeof dir, "%s/kestro.%d/tamvel_L1_%d", base, w, i);
                if (j == 0 && mkdir(dir, 0777) != 0) die(dir);
                snprintf(dir, sizeof dir, "%s/kestro.%d/tamvel_L1_%d/tamvel_L1_%d_L2_%d", base, w, i, i, j);
                if (mkdir(dir, 0777) != 0) die(dir);
            }
            path_of(f, sizeof f, base, w, i, j, 0);
            *strrchr(f, '/') = '\0';
            if (chdir(f) != 0) die(f);
            for (int k = 0; k < x; k++) {
                if (shared_dirs)
                    snprintf(name, sizeof name, "tamvel_file_%d_%d_%d.%d", i, j, k, w);
                else
                    snprintf(name, sizeof name, "tamvel_file_%d_%d_%d", i, j, k);
                int fd;
                ssize_t wr;
                TIME(fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0602));
                if (fd < 0) die(name);
                TIME(wr = write(fd, &one, 1));
                if (wr != 1) die("write");
                if (fsync(fd) != 0) die("fsync");
                TIME(close(fd));
            }
        }
    sh->end[w][0] = now();
    barrier(1, w);
    struct stat st;
    for (int i = 0; i < x; i++)
        for (int j = 0; j < x; j++) {
            path_of(f, sizeof f, base, w, i, j, 0);
            *strrchr(f, '/') = '\0';
            if (chdir(f) != 0) die(f);
            for (int k = 0; k < x; k++) {
                if (shared_dirs)
                    snprintf(name, sizeof name, "tamvel_file_%d_%d_%d.%d", i, j, k, w);
                else
                    snprintf(name, sizeof name, "tamvel_file_%d_%d_%d", i, j, k);
                int r;
                TIME(r = stat(name, &st));
                if (r != 0) die(name);
            }
        }
    sh->end[w][1] = now();
    barrier(2, w);
    for (int i = 0; i < x; i++)
        for (int j = 0; j < x; j++) {
            path_of(f, sizeof f, base, w, i, j, 0);
            *strrchr(f, '/') = '\0';
            if (chdir(f) != 0) die(f);
            for (int k = 0; k < x; k++) {
                if (shared_dirs)
                    snprintf(name, sizeof name, "tamvel_file_%d_%d_%d.%d", i, j, k, w);
                else
                    snprintf(name, sizeof name, "tamvel_file_%d_%d_%d", i, j, k);
                int r;
                TIME(r = unlink(name));
                if (r != 0) die(name);
            }
            /* kestro's delete phase removes its own directories as it goes. */
            if (!shared_dirs) {
                if (chdir(base) != 0) die(base);
                snprintf(dir, sizeof dir, "%s/kestro.%d/tamvel_L1_%d/tamvel_L1_%d_L2_%d", base, w, i, i, j);
                if (rmdir(dir) != 0) die(dir);
                snprintf(dir, sizeof dir, "%s/kestro.%d/tamvel_L1_%d", base, w, i);
                if (j == x - 1 && rmdir(dir) != 0) die(dir);
            }
        }
    sh->end[w][2] = now();
    exit(timed < 0);
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: kestro_raw_workers N X DIR unique|shared\n");
        return 2;
    }
    n = atoi(argv[1]);
    x = atoi(argv[2]);
    const char *base = argv[3];
    shared_dirs = strcmp(argv[4], "shared") == 0;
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
    char dir[4096];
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
    /* The tree goes, untimed. */
    for (int w = 0; w < (shared_dirs ? 1 : n); w++)
        for (int i = 0; i < x; i++) {
            for (int j = 0; j < x; j++) {
                if (shared_dirs)
                    snprintf(dir, sizeof dir, "%s/tamvel_L1_%d/tamvel_L1_%d_L2_%d", base, i, i, j);
                else
                    snprintf(dir, sizeof dir, "%s/kestro.%d/tamvel_L1_%d/tamvel_L1_%d_L2_%d", base, w, i, i, j);
                rmdir(dir);
            }
            if (shared_dirs)
                snprintf(dir, sizeof dir, "%s/tamvel_L1_%d", base, i);
            else
                snprintf(dir, sizeof dir, "%s/kestro.%d/tamvel_L1_%d", base, w, i);
            rmdir(dir);
            if (!shared_dirs && i == x - 1) {
                snprintf(dir, sizeof dir, "%s/kestro.%d", base, w);
                rmdir(dir);
            }
        }
    if (failed) return 1;
    const double files = (double)n * x * x * x;
    const char *names[PHASES] = {"create", "stat", "unlink"};
    for (int p = 0; p < PHASES; p++) {
        double end = 0;
        for (int w = 0; w < n; w++)
            if (sh->end[w][p] > end) end = sh->end[w][p];
        printf("%s%s %.0f", p ? " " : "", names[p], files / (end - sh->release[p]));
    }
    printf("\n");
    return 0;
}
