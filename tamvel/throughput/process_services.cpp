// Memory for the buffers and the status area shared with forked streams.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/run_control/config.h"
#include "tamvel/throughput/throughput.h"

long long chid;                 // number of the current stream
pid_t childids[MAXSTREAMS];     // process of each stream
int debug1;                     // prints the size of shared memory obtained

long long l_max(long long a, long long b) { return a > b ? a : b; }
long long l_min(long long a, long long b) { return a < b ? a : b; }

char *alloc_mem(long long bytes, int share) {
    long long size = l_max(bytes, page_size);
    if (!share || !(distributed || (trflag && !use_thread)))
        return static_cast<char *>(malloc(static_cast<size_t>(size)));

    // Forked streams see the memory through a mapping of an unlinked file.
    long long length = (size + page_size) & ~(page_size - 1);
    char name[] = "mmap_tmp_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        printf("Unable to create tmp file\n");
        exit(EXIT_SHM_TMPFILE);
    }
    void *zeros = calloc(1, static_cast<size_t>(length));
    bool filled = zeros && write(fd, zeros, static_cast<size_t>(length)) == length;
    free(zeros);
    void *addr = filled ? mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE,
                               MAP_SHARED, fd, 0)
                        : MAP_FAILED;
    int err = filled ? errno : ENOSPC;
    unlink(name);
    if (addr == MAP_FAILED) {
        printf("\nUnable to get memory segment\n");
        printf("Error %d\n", err);
        exit(EXIT_SHM_MAP);
    }
    if (debug1) printf("Got shared memory for size %d\n", static_cast<int>(length));
    return static_cast<char *>(addr);
}
