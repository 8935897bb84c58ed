// Sequential write/rewrite and read/re-read through standard I/O streams.
// Each stream's buffer holds exactly one record, so every record is one
// transfer to or from the file system.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tamvel/measure/clocks.h"
#include "tamvel/result_store/store.h"
#include "tamvel/ground/config.h"
#include "tamvel/progress/progress.h"
#include "tamvel/single_stream/pass_common.h"
#include "tamvel/single_stream/single_stream.h"
#include "tamvel/test_data/test_data.h"

namespace {

// The stream buffer: one record, page aligned, since the library copies
// every other record through it and the kernel copies from an unaligned
// buffer several times slower.
char *stream_buffer_alloc(size_t len) {
    void *p = nullptr;
    if (posix_memalign(&p, static_cast<size_t>(page_size), len) != 0) return nullptr;
    return static_cast<char *>(p);
}

[[noreturn]] void failed(const char *what) {
    perror(what);
    signal_handler(-1);
}

// The rates of both passes, their columns and stores; fmt0 and fmt1 are the
// formats of the two columns.
void report_two(const char *fmt0, const char *fmt1, const double *seconds, pass_cpu *cpu, long long numrecs,
                long long filebytes, long long *data1) {
    const long long count = pass_count(numrecs, filebytes);
    long long rate[2] = {0, 0};
    for (int j = 0; j < (noretest ? 1 : 2); j++) rate[j] = static_cast<long long>(pass_rate(seconds[j], count));
    if (noretest) cpu[1] = pass_cpu{};
    *data1 = rate[0];
    const result_column cols[2] = {{fmt0, rate[0]}, {fmt1, rate[1]}};
    report_results(cols, cpu, 2);
}

}  // namespace

void fwrite_perf_test(long long kilo64, long long reclen, long long *data1, long long *) {
    if (mmapflag || async_flag) return;
    const test_sizes sz = sizes_of(kilo64, reclen, traj_use::none);
    const int passes = noretest ? 1 : 2;
    const bool fill_first = verify || dedup || dedup_interior;
    const bool fill_each = (verify && diag_v) || dedup || dedup_interior;
    const size_t len = static_cast<size_t>(reclen);
    char *stream_buffer = stream_buffer_alloc(len);
    long long mb_offset = 0;
    pass_cpu cpu[2];
    double seconds[2] = {0.0, 0.0};
    for (int j = 0; j < passes; j++) {
        if (cpuutilflag) pass_cpu_start(cpu[j]);
        if (Uflag) purge_buffer_cache();
        // New (or emptied) in the first pass, overwritten in place in the second.
        FILE *stream = open_test_stream(filename, j == 0 ? "w+" : "r+");
        if (stream == nullptr) {
            const int err = errno;
            printf("\nCan not fdopen temp file: %s %d\n", filename, err);
            errno = err;
            perror("fdopen");
            test_exit(EXIT_FOPEN_WRITE);
        }
        // A descriptor of its own for the flushes to the file system.
        const int fd = open_test_file(filename, O_RDWR, 0640);
        fsync(fd);
        setvbuf(stream, stream_buffer, _IOFBF, len);
        buffer = mainbuffer;
        if (fetchon) fetchit(buffer, reclen);
        if (fill_first) fill_buffer(buffer, reclen, pattern, sverify, 0);

        progress_pass_begin(j == 0 ? "fwrite" : "frewrite", kilo64, reclen, sz.numrecs);
        const double starttime = time_so_far();  // the timed interval begins
        double compute_total = 0.0;
        for (long long i = 0; i < sz.numrecs; i++) {
            progress_at(i);
            if (compute_flag) compute_total += do_compute(compute_time);
            if (multi_buffer) {
                buffer = next_multi_buffer(mbuffer, mb_offset, reclen);
                // The work area holds no pattern of its own: the moved
                // buffer is filled as the first one was, or the stream
                // read would find anything there.
                if (fill_first && !fill_each) fill_buffer(buffer, reclen, pattern, sverify, 0);
            }
            if (fill_each) fill_buffer(buffer, reclen, pattern, sverify, i);
            if (purge) purgeit(buffer, reclen);
            if (fwrite(buffer, len, 1, stream) != 1) {
                printf("\nError fwriting block %lld, fd= %d\n", i, fd);
                failed("fwrite");
            }
        }
        if (include_flush) {
            fflush(stream);
            if (fsync(fd) == -1) failed("fsync");
        }
        if (include_close && fclose(stream) == -1) failed("fclose");
        seconds[j] = pass_elapsed(starttime, compute_total, reclen);  // the interval ends
        if (!include_close) {
            if (fflush(stream) == -1) failed("fflush");
            if (fclose(stream) == -1) failed("fclose");
        }
        if (fsync(fd) == -1) failed("fsync");
        if (close(fd) == -1) failed("close");
        if (cpuutilflag) pass_cpu_end(cpu[j]);
        progress_pass_end(seconds[j]);
        pass_rest();
    }
    free(stream_buffer);
    report_two("%9lld", "%9lld", seconds, cpu, sz.numrecs, sz.filebytes, data1);
}

void fread_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2) {
    if (mmapflag || async_flag) return;
    const test_sizes sz = sizes_of(kilo64, reclen, traj_use::none);
    const int passes = noretest ? 1 : 2;
    const size_t len = static_cast<size_t>(reclen);
    char *stream_buffer = stream_buffer_alloc(len);
    long long mb_offset = 0;
    pass_cpu cpu[2];
    double seconds[2] = {0.0, 0.0};
    for (int j = 0; j < passes; j++) {
        if (cpuutilflag) pass_cpu_start(cpu[j]);
        if (Uflag) purge_buffer_cache();
        FILE *stream = open_test_stream(filename, "r");
        if (stream == nullptr) {
            printf("\nCan not fdopen temp file: %s\n", filename);
            perror("fdopen");
            test_exit(EXIT_FOPEN_READ);
        }
        const int fd = open_test_file(filename, O_RDONLY, 0);
        fsync(fd);
        close(fd);
        setvbuf(stream, stream_buffer, _IOFBF, len);
        buffer = mainbuffer;
        if (fetchon) fetchit(buffer, reclen);

        double compute_total = 0.0;
        progress_pass_begin(j == 0 ? "fread" : "freread", kilo64, reclen, sz.numrecs);
        const double starttime = time_so_far();  // the timed interval begins
        for (long long i = 0; i < sz.numrecs; i++) {
            progress_at(i);
            if (compute_flag) compute_total += do_compute(compute_time);
            if (multi_buffer) buffer = next_multi_buffer(mbuffer, mb_offset, reclen);
            if (purge) purgeit(buffer, reclen);
            if (fread(buffer, len, 1, stream) != 1) {
                printf("\nError freading block %lld %lx\n", i, reinterpret_cast<unsigned long>(buffer));
                perror("read");
                test_exit(EXIT_FREAD_BLOCK);
            }
            if (verify && verify_buffer(buffer, reclen, i, reclen, pattern, sverify) == 1) test_exit(EXIT_VERIFY_FREAD);
        }
        if (include_flush) fflush(stream);
        if (include_close) fclose(stream);
        seconds[j] = pass_elapsed(starttime, compute_total, reclen);  // the interval ends
        if (!include_close) {
            fflush(stream);
            fclose(stream);
        }
        if (cpuutilflag) pass_cpu_end(cpu[j]);
        progress_pass_end(seconds[j]);
        pass_rest();
    }
    free(stream_buffer);
    *data2 = 1;
    report_two("%8lld", "%9lld", seconds, cpu, sz.numrecs, sz.filebytes, data1);
}
