/* The least loop that keeps D direct 4 KiB random reads in flight on one
 * io_uring, as tamvel's asynchronous mode drives its ring: each request is
 * submitted as soon as it is prepared, the submission asking for the
 * completions the kernel holds; when every buffer is in flight the loop
 * takes what has completed and sleeps only if nothing has. Two changes to
 * that loop tell what a device's rate owes to the submitting thread:
 *
 *   spin NS   the thread spins NS nanoseconds before each submission (a
 *             slower submitter, as a tool with more work per record is)
 *   poll US   before it sleeps, the thread asks the kernel for completions
 *             for up to US microseconds (it sleeps, and is woken, less)
 *
 *   ring_wait_probe FILE RECORDS DEPTH [plain | spin NS | poll US]
 *
 * Reads RECORDS records of FILE (which must hold them) once each, in a
 * shuffled order, and prints the rate in KB/s.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <liburing.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: ring_wait_probe FILE RECORDS DEPTH [plain | spin NS | poll US]\n");
        return 2;
    }
    const long long n = atoll(argv[2]);
    const int depth = atoi(argv[3]);
    const char *mode = argc > 4 ? argv[4] : "plain";
    const double arg = argc > 5 ? atof(argv[5]) : 0.0;
    const double spin = strcmp(mode, "spin") == 0 ? arg * 1e-9 : 0.0;
    const double poll = strcmp(mode, "poll") == 0 ? arg * 1e-6 : 0.0;
    if (n <= 0 || depth <= 0 || depth > 4096) {
        fprintf(stderr, "ring_wait_probe: RECORDS and DEPTH (1 to 4096) must be positive\n");
        return 2;
    }

    long long *order = malloc((size_t)n * sizeof *order);
    int *free_list = malloc((size_t)depth * sizeof *free_list);
    char *area = NULL;
    if (!order || !free_list || posix_memalign((void **)&area, 4096, (size_t)depth * 4096) != 0) {
        fprintf(stderr, "ring_wait_probe: out of memory\n");
        return 1;
    }
    memset(area, 0, (size_t)depth * 4096);
    for (long long i = 0; i < n; i++) order[i] = i;
    srandom(1);
    for (long long i = n - 1; i > 0; i--) {
        const long long j = ((long long)random() << 31 | random()) % (i + 1);
        const long long t = order[i];
        order[i] = order[j];
        order[j] = t;
    }

    const int fd = open(argv[1], O_RDONLY | O_DIRECT);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    struct io_uring ring;
    int ret = io_uring_queue_init((unsigned)depth, &ring, IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN);
    if (ret < 0) {
        fprintf(stderr, "ring_wait_probe: io_uring_queue_init: %s\n", strerror(-ret));
        return 1;
    }
    int nfree = depth;
    for (int s = 0; s < depth; s++) free_list[s] = s;

    long long next = 0, done = 0;
    const double start = now();
    while (done < n) {
        while (nfree > 0 && next < n) {
            const int s = free_list[--nfree];
            struct io_uring_sqe *sqe = io_uring_get_sqe(&ring);
            io_uring_prep_read(sqe, fd, area + 4096LL * s, 4096, (unsigned long long)order[next++] * 4096);
            io_uring_sqe_set_data64(sqe, (unsigned long long)s);
            if (spin > 0) {
                const double until = now() + spin;
                while (now() < until) {
                }
            }
            // A refused submission would leave the loop waiting for a
            // completion that never comes.
            ret = io_uring_submit_and_get_events(&ring);
            if (ret < 0 && ret != -EINTR && ret != -EAGAIN && ret != -EBUSY) {
                fprintf(stderr, "ring_wait_probe: io_uring_submit: %s\n", strerror(-ret));
                return 1;
            }
        }
        struct io_uring_cqe *cqe;
        unsigned head, got = 0;
        io_uring_for_each_cqe(&ring, head, cqe) {
            if (cqe->res != 4096) {
                fprintf(stderr, "ring_wait_probe: a read returned %d\n", cqe->res);
                return 1;
            }
            free_list[nfree++] = (int)cqe->user_data;
            got++;
        }
        if (got > 0) {
            io_uring_cq_advance(&ring, got);
            done += got;
            continue;
        }
        if (poll > 0) {
            const double until = now() + poll;
            while (now() < until && io_uring_cq_ready(&ring) == 0) io_uring_get_events(&ring);
            if (io_uring_cq_ready(&ring) > 0) continue;
        }
        ret = io_uring_wait_cqe(&ring, &cqe);
        if (ret < 0) {
            fprintf(stderr, "ring_wait_probe: io_uring_wait_cqe: %s\n", strerror(-ret));
            return 1;
        }
    }
    printf("%.0f\n", (double)n * 4.0 / (now() - start));
    io_uring_queue_exit(&ring);
    close(fd);
    free(area);
    free(free_list);
    free(order);
    return 0;
}
