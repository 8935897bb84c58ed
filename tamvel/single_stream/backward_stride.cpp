// Three one-column tests over the existing file: the backward read, the
// rewrite of one record in place, and the strided read.
#include <fcntl.h>
#include <sys/mman.h>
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

// Times three kinds of access to one file through a single descriptor: records from last to first,
// one record rewritten in place, and records a fixed stride apart. The tests share a path: size
// the work, open the file, map it or start a ring if the mode asks for it, then loop over the
// records inside a timed interval. In that loop record_prologue prepares the buffer, the record is
// moved by map, ring or plain call, and reads may be verified. Flush and close fall inside or
// outside the interval according to include_flush and include_close, and report_one turns the
// result into a column.
long long next64;    // the strided read's next position
char *mbuffer_area;  // the -m work area, once mbuffer points elsewhere

namespace {

// The record buffer and the multi-buffer base both start at mainbuffer.
char *start_at_mainbuffer() {
    // The old base is recorded before the next line overwrites mbuffer. The null check keeps the
    // first area found, so later tests calling this do not replace it.
    if (mbuffer != mainbuffer && mbuffer_area == nullptr) mbuffer_area = mbuffer;
    return mbuffer = mainbuffer;
}

// How the records of these tests move: they always work on a descriptor,
// so the unbuffered handle is never theirs.
io_mode mode() { return choose_transfer(false); }
// The helpers below ask for the mode again through this call, so the choice must stay the same
// from the open of a test to its close.
bool mapped() { return mode() == io_mode::mapped; }
bool asynchronous() { return mode() == io_mode::async; }

// The rate, the printed column and the stores of a one-column test.
void report_one(const char *fmt, double seconds, long long numrecs, long long filebytes, const pass_cpu &cpu) {
    // pass_count and pass_rate must agree on the unit: records for the operation and
    // time-per-operation figures, bytes otherwise. Handing over both counts leaves that choice in
    // one place.
    const result_column col = {fmt, static_cast<long long>(pass_rate(seconds, pass_count(numrecs, filebytes)))};
    report_results(&col, &cpu, 1);
}

// Flush, unmap and close of a reading pass; the results do not matter.
void flush_read(int fd, char *map, long long filebytes) {
    // A store through a map is flushed by msync over the mapped length, so filebytes must be the
    // size given to initfile. In the other modes map is null and is not touched.
    if (mapped())
        msync(map, static_cast<size_t>(filebytes), MS_SYNC);
    else
        fsync(fd);
}

void close_read(int fd, char *map, long long filebytes) {
    // The unmap uses the same length as the mapping and comes before the descriptor is given up.
    if (mapped()) mmap_end(map, filebytes);
    close(fd);
}

// The per-record steps of these tests: the lock through the descriptor,
// the -J delay, the -m move and the purge.
record_steps prologue_steps(int fd, int rdwr, long long &mb_offset, double &compute_total) {
    // The result keeps the addresses of the caller's mb_offset and compute_total, so both must
    // outlive the loop that uses the steps. rdwr is 1 for the reading tests and 0 for the rewrite,
    // matching the third argument of their mylockr calls. Without -m the offset pointer is null.
    record_steps s;
    s.fd = fd;
    s.rdwr = rdwr;
    s.lock = rlocking;
    s.mb_offset = multi_buffer ? &mb_offset : nullptr;
    s.compute_total = &compute_total;
    s.delay = &compute_time;
    return s;
}

[[noreturn]] void open_read_failed(int code) {
    printf("\nCan not open temporary file for read\n");
    perror("open");
    test_exit(code);
}

// The no-copy exit code applies when the ring is in use and no_copy_flag is set. With either one
// missing, the plain code is returned.
int verify_code(int plain, int no_copy) { return asynchronous() && no_copy_flag ? no_copy : plain; }

// Where a record lock starts: the file position, or through a map, which
// leaves the position alone, the record's own offset.
inline long long lock_start(bool is_mapped, int fd, long long record_offset) {
    // A seek of 0 from the current position moves nothing and returns where the next plain read or
    // write will land.
    return is_mapped ? record_offset : lseek(fd, 0, SEEK_CUR);
}

// The ring of one of these tests: its file and buffer are the test's own.
struct ring_test {
    // arg holds the address of f in the same object, so a ring_test must stay where it was built:
    // a copy would still point into the original. The destructor runs in the other modes too,
    // where begin was not called, so async_ring_close has to accept a ring that was not opened.
    async_ring ring;
    stream_context f;
    async_test_arg arg;
    ring_test(int verify_code, long long numrecs) { arg = {&f, verify_code, numrecs}; }
    ~ring_test() { async_ring_close(ring); }
    void begin(int fd, char *buf, long long reclen, bool reading, async_failed_fn failed) {
        f.fd = fd;
        f.buf = buf;
        f.reclen = reclen;
        // open_test_ring sets f.ring, so the second backward pass reuses the ring of the first and
        // changes just the descriptor and buffer. The slots keep the size of the first call.
        if (!f.ring) open_test_ring(ring, f, reclen);
        begin_async_pass(arg, reading, failed);
    }
};

}  // namespace

// Reads the records from the last to the first, in two passes unless noretest is set. Both passes
// go to the progress display, while the printed and stored column comes from the first.
void reverse_perf_test(long long kilo64, long long reclen, long long *, long long *) {
    // The mode, once: the loops below branch on it for every record.
    const io_mode m = mode();
    // The plain read works from the descriptor's own position, so the seeks below are limited to
    // that mode. The map and the ring take an explicit offset for each record.
    const bool is_mapped = m == io_mode::mapped, is_async = m == io_mode::async, is_positioned = m == io_mode::plain;
    const test_sizes sz = sizes_of(kilo64, reclen, traj_use::none);
    const int passes = noretest ? 1 : 2;
    const int bad_code = verify_code(EXIT_VERIFY_BACKWARD, EXIT_VERIFY_BACKWARD_NO_COPY);
    pass_cpu cpu[2];
    double revtime[2] = {0.0, 0.0};
    long long mb_offset = 0;  // -m position, kept across the passes
    ring_test rt(bad_code, sz.numrecs);
    for (int j = 0; j < passes; j++) {
        // CPU accounting brackets the whole pass here, from before the open to after the close,
        // and so spans more than the timed interval.
        if (cpuutilflag) pass_cpu_start(cpu[j]);
        if (Uflag) purge_buffer_cache();
        int fd = open_test_file(filename, O_RDONLY, 0);
        if (fd < 0) open_read_failed(EXIT_OPEN_BACKWARD);
        char *map = nullptr;
        if (is_mapped) map = initfile(fd, sz.filebytes, 0, PROT_READ);
        // Data still waiting to be written for this file goes out now, before the interval starts,
        // so that its cost is not charged to the reads.
        fsync(fd);
        char *buf = start_at_mainbuffer();
        if (fetchon) fetchit(buf, reclen);

        if (is_async)
            rt.begin(fd, buf, reclen, true, [](void *a, const char *, long long at, long long len, long long result) {
                // A negative result carries the error number with its sign turned. It goes into
                // errno because perror reads it from there.
                if (result < 0) errno = static_cast<int>(-result);
                // The record number is turned back into reading order: of 10 records, record 9 is
                // read first and is reported as block 0.
                printf("\nError reading block %lld\n",
                       static_cast<async_test_arg *>(a)->numrecs - 1 - async_record(at, len));
                perror("read");
                test_exit(EXIT_READ_BACKWARD);
            });
        progress_pass_begin("backward read", kilo64, reclen, sz.numrecs);
        const double starttime = time_so_far();  // the timed interval begins
        if (is_positioned) {
            // The start is one record before the end. It is taken from the file's real end when
            // check_filename holds, and otherwise from the computed size: 4 records of 1024 bytes
            // give 4096 - 1024 = 3072.
            off_t r =
                check_filename(filename) ? lseek(fd, -reclen, SEEK_END) : lseek(fd, sz.filebytes - reclen, SEEK_SET);
            if (r < 0) {
                perror("lseek");
                test_exit(EXIT_SEEK_BACKWARD);
            }
        }
        // Starts at zero in each pass. The steps add the delay time to it through their pointer,
        // and pass_elapsed takes it off again.
        double compute_total = 0.0;
        const record_steps steps = prologue_steps(fd, 1, mb_offset, compute_total);
        for (long long i = 0; i < sz.numrecs; i++) {
            progress_at(i);
            // With 4 records of 1024 bytes, i = 0 gives record 3 at offset 3072. A plain read
            // leaves the position at 4096, and the seek of two records back at the end of the loop
            // puts it at 2048, where record 2 starts.
            const long long rec = sz.numrecs - 1 - i;
            const long long lock_offset = rlocking ? lock_start(is_mapped, fd, rec * reclen) : 0;
            // The buffer may change from record to record, so the returned pointer has to replace
            // buf before the transfer and the verification.
            buf = record_prologue(steps, buf, lock_offset, reclen);
            if (is_mapped) {
                fill_area(map + rec * reclen, buf, reclen);
            } else if (is_async) {
                async_get(rt.ring, buf, reclen, rec * reclen);  // checked where it completes
            } else if (read(fd, buf, static_cast<size_t>(reclen)) != reclen) {
                printf("\nError reading block %lld\n", i);
                perror("read");
                test_exit(EXIT_READ_BACKWARD);
            }
            // A ring read may still be under way here, so its data is checked by the callback that
            // begin_async_pass installs. The expected content depends on rec, the place in the
            // file, and not on the loop count.
            if (verify && !is_async && verify_buffer(buf, reclen, rec, reclen, pattern, sverify) == 1)
                test_exit(bad_code);
            if (rlocking) mylockr(fd, 0, 1, lock_offset, reclen);
            // After record 0 this seek fails, harmlessly.
            if (is_positioned) lseek(fd, -2 * reclen, SEEK_CUR);
        }
        // Reads still in flight belong to the pass, so they are waited for inside the interval,
        // and before the descriptor they use is closed.
        if (is_async) async_drain(rt.ring);
        if (include_flush) flush_read(fd, map, sz.filebytes);
        if (include_close) close_read(fd, map, sz.filebytes);
        revtime[j] = pass_elapsed(starttime, compute_total, reclen);  // the interval ends
        // The close has to happen once per pass. When it was not part of the timing, it is done
        // here, after the clock has been read.
        if (!include_close) {
            flush_read(fd, map, sz.filebytes);
            close_read(fd, map, sz.filebytes);
        }
        if (cpuutilflag) pass_cpu_end(cpu[j]);
        progress_pass_end(revtime[j]);
        pass_rest();
    }
    report_one("%8lld", revtime[0], sz.numrecs, sz.filebytes, cpu[0]);
}

namespace {

void flush_write(int fd, char *map, long long filebytes) {
    if (mapped()) {
        // Here the flush has a result worth acting on in the descriptor case: a failed fsync means
        // the written data may not have reached the device.
        msync(map, static_cast<size_t>(filebytes), MS_SYNC);
    } else if (fsync(fd) == -1) {
        perror("fsync");
        signal_handler(-1);
    }
}

void close_write(int fd, char *map, long long filebytes) {
    if (mapped()) mmap_end(map, filebytes);
    // A close can report a write error that was held back until then, so the writing test checks
    // it, while close_read does not.
    if (close(fd) == -1) {
        perror("close");
        signal_handler(-1);
    }
}

}  // namespace

// Overwrites the record at offset 0 again and again in plain mode, by seeking back after each
// write. The map and the ring go through the file instead, with record i at i * reclen.
void rewriterec_perf_test(long long kilo64, long long reclen, long long *, long long *) {
    // The mode, once: the loops below branch on it for every record.
    const io_mode m = mode();
    const bool is_mapped = m == io_mode::mapped, is_async = m == io_mode::async, is_positioned = m == io_mode::plain;
    const test_sizes sz = sizes_of(kilo64, reclen, traj_use::none);
    // There is no O_TRUNC, so an existing file keeps its content and length. Read access is needed
    // as well, because the mapping asks for PROT_READ and PROT_WRITE.
    int flags = O_RDWR | O_CREAT;
    if (oflag) flags |= O_SYNC;
    if (odsync) flags |= O_DSYNC;
    if (Uflag) purge_buffer_cache();
    int fd = open_test_file(filename, flags, 0640);
    if (fd < 0) {
        printf("\nCan not open temporary file %s for write.\n", filename);
        perror("open");
        test_exit(EXIT_OPEN_REWRITEREC);
    }
    char *map = nullptr;
    if (is_mapped) map = initfile(fd, sz.filebytes, 1, PROT_READ | PROT_WRITE);
    // Writes left over from earlier work on this file are forced out before the clock starts, so
    // that the rewrite is not charged for them.
    if (fsync(fd) == -1) {
        perror("fsync");
        signal_handler(-1);
    }
    char *buf = start_at_mainbuffer();
    if (fetchon) fetchit(buf, reclen);
    if (verify || dedup || dedup_interior) fill_buffer(buf, reclen, pattern, sverify, 0);
    // One fill before the loop is enough when the content may repeat. With verify and diag_v
    // together, or with either dedup setting, the buffer is filled again for each record, inside
    // the timed loop.
    const bool fill_each = (verify && diag_v) || dedup || dedup_interior;
    long long mb_offset = 0;
    // The verify code is 0 because a writing pass gets no check callback, so the code is not used.
    ring_test rt(0, sz.numrecs);
    if (is_async)
        rt.begin(fd, buf, reclen, false, [](void *a, const char *data, long long at, long long len, long long result) {
            const int wfd = static_cast<async_test_arg *>(a)->f->fd;
            printf("\nError writing block %lld, fd= %d\n", async_record(at, len), wfd);
            // errno is set after the printf, which could change it, and before say_write_error. A
            // failed request is passed on as -1 and a short write as its byte count, like the
            // return value of write.
            if (result < 0) errno = static_cast<int>(-result);
            say_write_error(wfd, data, len, result < 0 ? -1 : result, at);
            signal_handler(-1);
        });

    progress_pass_begin("record rewrite", kilo64, reclen, sz.numrecs);
    const double starttime = time_so_far();  // the timed interval begins
    pass_cpu cpu;
    if (cpuutilflag) pass_cpu_start(cpu);
    double compute_total = 0.0;
    const record_steps steps = prologue_steps(fd, 0, mb_offset, compute_total);
    for (long long i = 0; i < sz.numrecs; i++) {
        progress_at(i);
        const long long lock_offset = rlocking ? lock_start(is_mapped, fd, i * reclen) : 0;
        // The fill comes after the purge here, as in the other writers.
        buf = record_prologue(steps, buf, lock_offset, reclen);
        if (fill_each) fill_buffer(buf, reclen, pattern, sverify, 0);
        if (is_mapped) {
            // Mapped, the records go to successive offsets.
            fill_area(buf, map + i * reclen, reclen);
            // This follows the copy, since the bytes must be in the map before the record can be
            // synced.
            sync_mapped_record(map + i * reclen, reclen);
        } else if (is_async) {
            async_put(rt.ring, buf, reclen, i * reclen);
        } else {
            ssize_t r = write(fd, buf, static_cast<size_t>(reclen));
            // A short write counts as a failure just like -1. There is no retry for the rest of
            // the record.
            if (r != reclen) {
                printf("\nError writing block %lld, fd= %d\n", i, fd);
                say_write_error(fd, buf, reclen, r);
                signal_handler(-1);
            }
        }
        // The unlock uses the offset saved before the transfer. The write has moved the position
        // since, so asking for it again would name a different range.
        if (rlocking) mylockr(fd, 0, 0, lock_offset, reclen);
        // Puts the next plain write, and the lock position asked for before it, back on the first
        // record.
        if (is_positioned) lseek(fd, 0, SEEK_SET);
    }
    if (is_async) async_drain(rt.ring);
    if (include_flush) flush_write(fd, map, sz.filebytes);
    if (include_close) close_write(fd, map, sz.filebytes);
    const double t = pass_elapsed(starttime, compute_total, reclen);  // the interval ends
    if (cpuutilflag) pass_cpu_end(cpu);
    if (!include_close) {
        flush_write(fd, map, sz.filebytes);
        close_write(fd, map, sz.filebytes);
    }
    progress_pass_end(t);
    report_one(" %8lld", t, sz.numrecs, sz.filebytes, cpu);
    pass_rest();
}

// Reads numrecs records, jumping stride records at a time, and starts one record further on after
// each wrap. With 8 records and a stride of 3 the order is 0, 3, 1, 4, 2, 5, 3, 4, so a record can
// come up twice while others are left out.
void read_stride_perf_test(long long kilo64, long long reclen, long long *, long long *) {
    // The mode, once: the loops below branch on it for every record.
    const io_mode m = mode();
    const bool is_mapped = m == io_mode::mapped, is_async = m == io_mode::async, is_positioned = m == io_mode::plain;
    const test_sizes sz = sizes_of(kilo64, reclen, traj_use::none);
    const int bad_code = verify_code(EXIT_VERIFY_STRIDE, EXIT_VERIFY_STRIDE_NO_COPY);
    next64 = 0;
    if (Uflag) purge_buffer_cache();
    int fd = open_test_file(filename, O_RDONLY, 0640);
    if (fd < 0) open_read_failed(EXIT_OPEN_STRIDE);
    char *map = nullptr;
    if (is_mapped) map = initfile(fd, sz.filebytes, 0, PROT_READ);
    fsync(fd);
    long long current = 0, wraps = 0, saved = 0;
    char *buf = start_at_mainbuffer();
    if (fetchon) fetchit(buf, reclen);
    long long mb_offset = 0;
    // The distance in bytes between the starts of two successive reads, as long as no wrap comes
    // between them.
    const long long step = stride * reclen;
    ring_test rt(bad_code, sz.numrecs);
    if (is_async)
        rt.begin(fd, buf, reclen, true, [](void *a, const char *, long long at, long long len, long long result) {
            const stream_context &f = *static_cast<async_test_arg *>(a)->f;
            if (result < 0) errno = static_cast<int>(-result);
            // The printf calls below may change errno, so it is kept here and put back for perror.
            const int err = errno;
            printf("\nError reading block %lld, fd= %d Filename %s Read returned %lld\n", async_record(at, len), f.fd,
                   filename, result < 0 ? -1LL : result);
            printf("\nSeeked to %lld Reclen = %lld\n", async_record(at, len), len);
            errno = err;
            perror("read");
            test_exit(EXIT_READ_STRIDE);
        });

    progress_pass_begin("stride read", kilo64, reclen, sz.numrecs);
    const double starttime = time_so_far();  // the timed interval begins
    pass_cpu cpu;
    if (cpuutilflag) pass_cpu_start(cpu);
    double compute_total = 0.0;
    const record_steps steps = prologue_steps(fd, 1, mb_offset, compute_total);
    for (long long i = 0; i < sz.numrecs; i++) {
        progress_at(i);
        const long long lock_offset = rlocking ? lock_start(is_mapped, fd, current) : 0;
        buf = record_prologue(steps, buf, lock_offset, reclen);
        // The record number has to be taken before current moves on, because the verification runs
        // after that.
        if (verify) saved = current / reclen;
        if (is_mapped) {
            fill_area(map + current, buf, reclen);
        } else if (is_async) {
            async_get(rt.ring, buf, reclen, current);  // checked where it completes
        } else {
            ssize_t got = read(fd, buf, static_cast<size_t>(reclen));
            if (got != reclen) {
                printf("\nError reading block %lld, fd= %d Filename %s Read returned %lld\n", i, fd, filename,
                       static_cast<long long>(got));
                printf("\nSeeked to %lld Reclen = %lld\n", saved, reclen);
                perror("read");
                test_exit(EXIT_READ_STRIDE);
            }
        }
        if (rlocking) mylockr(fd, 0, 1, lock_offset, reclen);
        // current now stands at the end of the record, as the descriptor does after a plain read.
        // The wrap test and the step below both count from there.
        current += reclen;
        if (verify && !is_async && verify_buffer(buf, reclen, saved, reclen, pattern, sverify) == 1)
            test_exit(bad_code);
        // The test looks one full step ahead. For 8 records of 1024 bytes and a stride of 3, the
        // limit is 8192 - 1024 = 7168: after record 0, 1024 + 3072 = 4096 goes on, and after
        // record 3, 4096 + 3072 = 7168 wraps.
        if (current + step >= sz.filebytes - reclen) {
            wraps++;
            // The wrap count picks the new starting record, and the remainder keeps it inside the
            // file. If the stride is at least as long as the file, no jump fits and record 0 is
            // read each time.
            current = sz.numrecs <= stride ? 0 : (wraps % sz.numrecs) * reclen;
            if (is_positioned && lseek(fd, current, SEEK_SET) < 0) {
                perror("lseek");
                test_exit(EXIT_SEEK_STRIDE_WRAP);
            }
        } else {
            // One reclen was already added above, so the jump is shortened by it: 1024 + 3072 -
            // 1024 = 3072, the start of record 3.
            current += step - reclen;
            if (is_positioned && lseek(fd, current, SEEK_SET) < 0) {
                perror("lseek");
                test_exit(EXIT_SEEK_STRIDE);
            }
        }
    }
    if (is_async) async_drain(rt.ring);
    // The CPU figures stop here and leave out the flush and the close, even when include_flush or
    // include_close puts those inside the timed interval.
    if (cpuutilflag) pass_cpu_end(cpu);
    if (include_flush) flush_read(fd, map, sz.filebytes);
    if (include_close) close_read(fd, map, sz.filebytes);
    const double t = pass_elapsed(starttime, compute_total, reclen);  // the interval ends
    if (!include_close) {
        flush_read(fd, map, sz.filebytes);
        close_read(fd, map, sz.filebytes);
    }
    progress_pass_end(t);
    report_one(" %8lld", t, sz.numrecs, sz.filebytes, cpu);
    pass_rest();
}
