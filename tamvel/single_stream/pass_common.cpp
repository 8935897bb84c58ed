// Offset/latency files, pass times, rates and CPU accounting shared by the
// single-stream tests.
#include "tamvel/single_stream/pass_common.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/measure/clocks.h"
#include "tamvel/results_files/results_files.h"
#include "tamvel/result_store/store.h"
#include "tamvel/ground/config.h"
#include "tamvel/progress/progress.h"
#include "tamvel/single_stream/single_stream.h"
#include "tamvel/test_data/test_data.h"

// Turns the raw clock readings of the single-stream tests into the figures that are printed and
// stored, and holds the set-up and failure steps the tests share. A pass goes from pass_elapsed,
// which takes off overheads, through pass_count and pass_rate to report_results. With a set run
// time, pass_window counts over a window instead, and end_pass_progress scales that back to a
// whole pass. The ring helpers attach checking, latency and failure callbacks to an asynchronous
// pass. Passes too short to measure are marked in res_prob and rec_prob, which several threads may
// update.
int res_prob;        // a pass was shorter than the clock can tell
long long rec_prob;  // the largest record length of such a pass

const char LATENCY_HEADER[] = "Offset in Kbytes   Latency in microseconds  Transfer size in bytes\n";

// The file is opened for appending and the header is written at each open, so every run adds its
// own headed block after the earlier ones.
FILE *open_latency_file(const char *name, int code) {
    FILE *fp = open_results_file(name, "a");
    if (fp == nullptr) {
        printf("Unable to open %s\n", name);
        test_exit(code);
    }
    fputs(LATENCY_HEADER, fp);
    return fp;
}

// The order must match the files array in close_latency_files, which pairs the two by index.
const char *const latency_file_names[4] = {"wol.dat", "rwol.dat", "rol.dat", "rrol.dat"};

void close_latency_files() {
    FILE **const files[4] = {&wqfd, &rwqfd, &rqfd, &rrqfd};
    for (int i = 0; i < 4; i++) {
        // Files that were not opened are skipped, and a closed one is set to null, so a second
        // call does nothing.
        if (*files[i] == nullptr) continue;
        close_results_file(*files[i], latency_file_names[i]);
        *files[i] = nullptr;
    }
}

// The CPU times are kept as read and scaled in latency_summary. The real time counts from the
// starttime of the caller, not from this call.
latency_clock latency_clock_start(double starttime) {
    latency_clock c;
    c.utime = utime_so_far();
    c.stime = stime_so_far();
    c.starttime = starttime;
    return c;
}

void latency_summary(FILE *fp, const latency_clock &start) {
    double utime = utime_so_far();
    double stime = stime_so_far();
    // The CPU times are differences in clock ticks, so they are divided by the ticks per second:
    // 250 ticks at 100 per second print as 2.500. The real time is in seconds already.
    fprintf(fp, "\nSystem time %10.3f User time %10.3f Real %10.3f  (seconds)\n", (stime - start.stime) / sc_clk_tck,
            (utime - start.utime) / sc_clk_tck, time_so_far() - start.starttime);
}

void note_resolution_problem(long long reclen) {
    std::atomic_ref<long long> rec(rec_prob);
    long long have = rec.load(std::memory_order_relaxed);
    // Raises the maximum without a lock. A failed exchange reloads have, so the loop ends when
    // this length is stored or another thread has stored one at least as large. The relaxed order
    // does not tie this value to the flag set below.
    while (reclen > have && !rec.compare_exchange_weak(have, reclen, std::memory_order_relaxed)) {
    }
    std::atomic_ref<int>(res_prob).store(1, std::memory_order_relaxed);
}

void fold_resolution_marks(const resolution_marks &marks) {
    // Marks without a recorded problem leave the shared values untouched.
    if (marks.res_prob) note_resolution_problem(marks.rec_prob);
}

double pass_elapsed(double starttime, double compute_total, long long reclen) {
    // The clock's own resolution and the delay time are not part of the transfer. A span of 0.5 s
    // with 0.1 s of delay and a resolution of 0.000001 s gives 0.399999 s. Anything under a
    // microsecond, negative values included, is replaced by the resolution and noted.
    double t = time_so_far() - starttime - time_res - compute_total;
    if (t < 0.000001) {
        t = time_res;
        note_resolution_problem(reclen);
    }
    return t;
}

// The same sum, with the problem noted in the marks of the caller. They are plain fields without
// atomics, so each thread needs its own set, which fold_resolution_marks later merges into the
// shared values.
double pass_elapsed(resolution_marks &marks, double starttime, double compute_total, long long reclen) {
    double t = time_so_far() - starttime - time_res - compute_total;
    if (t < 0.000001) {
        t = time_res;
        if (reclen > marks.rec_prob) marks.rec_prob = reclen;
        marks.res_prob = 1;
    }
    return t;
}

test_sizes sizes_of(long long kilo64, long long reclen, traj_use traj) {
    if (traj == traj_use::write && w_traj_flag) return {w_traj_ops, w_traj_fsize};
    if (traj == traj_use::read && r_traj_flag) return {r_traj_ops, r_traj_fsize};
    // Only whole records count, and the byte size is recomputed from them: 10 KB in records of
    // 3072 bytes gives 3 records and 9216 bytes. reclen must not be zero.
    const long long n = mul64(kilo64, 1024) / reclen;
    return {n, n * reclen};
}

void report_passes(const char *const *fmt, const double *seconds, pass_cpu *cpu, int passes, long long count,
                   unsigned long long *rates) {
    // Two columns are reported even after a single pass, so the missing one gets rate 0 and
    // cleared CPU times. cpu and rates must each have room for two entries.
    for (int j = 0; j < 2; j++) rates[j] = j < passes ? pass_rate(seconds[j], count) : 0;
    if (passes < 2) cpu[1] = pass_cpu{};
    const result_column cols[2] = {{fmt[0], static_cast<long long>(rates[0])},
                                   {fmt[1], static_cast<long long>(rates[1])}};
    report_results(cols, cpu, 2);
}

long long pass_count(long long ops, long long bytes) { return (OPS_flag || MS_flag) ? ops : bytes; }

namespace {

// Truncates a quotient to an unsigned 64-bit rate; a quotient with no
// meaning (no records, so an infinite or undefined figure) gives 0.
unsigned long long to_rate(double q) {
    // The negated comparison also catches an undefined quotient such as 0 / 0, which a plain q < 0
    // would let through. The upper bound is 2 to the 64th, beyond which the conversion below has
    // no defined result.
    if (!(q >= 0.0) || q >= 18446744073709551616.0) return 0;
    return static_cast<unsigned long long>(q);
}

}  // namespace

// For 1000 records of 4096 bytes in 2 seconds, the default is 4096000 / 2 = 2048000 bytes, shifted
// to 2000 KB per second. OPS_flag gives 500 operations per second, and MS_flag gives 2000
// microseconds per operation.
unsigned long long pass_rate(double seconds, long long count) {
    if (MS_flag) return to_rate((seconds / static_cast<double>(count)) * 1000000.0);
    unsigned long long rate = to_rate(static_cast<double>(count) / seconds);
    if (!OPS_flag) rate >>= 10;
    return rate;
}

// Starts a timed window over counter, or returns false when no run time is set. The helper thread
// reads the counter through the stored pointer, so it must live until that thread has been joined.
// With ends_itself the thread also closes the window; otherwise that is left to close().
bool pass_window::begin(std::atomic<long long> &counter, bool ends_itself) {
    if (runtime_seconds <= 0) return false;
    counter_ = &counter;
    counter.store(0, std::memory_order_relaxed);
    // Without a ramp the window opens at once.
    opened_.store(time_so_far());
    if (ramp_seconds > 0 || ends_itself) {
        try {
            thread_ = std::thread([this, ends_itself] {
                std::unique_lock<std::mutex> g(m_);
                auto rest = [&](double seconds) {
                    // Gives true when cancelled and false when the time has run out. The wait
                    // releases m_ while it sleeps, which lets stop_thread take the lock.
                    return cv_.wait_for(g, std::chrono::duration<double>(seconds), [this] { return cancel_.load(); });
                };
                if (ramp_seconds > 0) {
                    if (rest(ramp_seconds)) return;
                    // What was counted during the ramp is kept as the starting count, and the
                    // opening time is moved up. With a ramp of 5 s and a run time of 30 s, the
                    // window covers seconds 5 to 35.
                    first_.store(counter_->load(std::memory_order_relaxed));
                    opened_.store(time_so_far());
                }
                if (!ends_itself || rest(runtime_seconds)) return;
                // The count and the time are recorded before over_ is raised, so what is counted
                // after that signal falls outside the window.
                last_.store(counter_->load(std::memory_order_relaxed));
                closed_.store(time_so_far());
                over_.store(true, std::memory_order_relaxed);
            });
        } catch (...) {
            printf("\ntamvel: --runtime: no thread to time the pass\n");
            test_exit(EXIT_CONFLICT);
        }
    }
    timed_ = true;
    return true;
}

void pass_window::stop_thread() {
    if (!thread_.joinable()) return;
    {
        // cancel_ is set under the lock because the helper tests it and goes to sleep under the
        // same lock. Without it the notification could fall between the two and be lost, and the
        // join would last until the wait ran out.
        std::lock_guard<std::mutex> g(m_);
        cancel_.store(true);
    }
    cv_.notify_all();
    thread_.join();
}

void pass_window::close() {
    if (!timed()) return;
    // The helper is joined first, so it can no longer write the end count and time that are set
    // here.
    stop_thread();
    last_.store(counter_->load(std::memory_order_relaxed));
    closed_.store(time_so_far());
}

// Destroying a std::thread that is still joinable ends the program, so the helper is stopped here
// if nothing did so before.
pass_window::~pass_window() { stop_thread(); }

void end_pass_progress(pass_window &w, double start, double &seconds, long long records) {
    if (!w.timed()) {
        progress_pass_end(seconds);
        return;
    }
    // The thread ends the window itself: it has, when the loop has left.
    w.finish();
    // The pass time is scaled so that dividing the planned records by it gives the rate of the
    // window: 3000 records in 30 s, out of 10000 planned, become 100 s, and both come to 100 per
    // second.
    const long long done = w.counted();
    // A window that saw no record finish has no rate (an endless time).
    seconds = done > 0 ? w.seconds() * static_cast<double>(records) / static_cast<double>(done)
                       : std::numeric_limits<double>::infinity();
    // The rate over time ends where the window did.
    progress_pass_end(w.ended_after(start), w.count_at_end());
}

void pass_cpu_start(pass_cpu &c) {
    // The fields hold starting readings until pass_cpu_end replaces them with differences, so the
    // two calls must come in pairs, once per pass.
    c.walltime = time_so_far();
    c.cputime = cputime_so_far();
}

void pass_cpu_end(pass_cpu &c) {
    c.cputime = cputime_so_far() - c.cputime;
    // CPU time below the clock's resolution counts as none. The wall time is then raised to at
    // least the CPU time, so 0.50 s of wall against 0.52 s of CPU becomes 0.52 s and the share
    // stays within 100 percent.
    if (c.cputime < cputime_res) c.cputime = 0.0;
    c.walltime = time_so_far() - c.walltime;
    if (c.walltime < c.cputime) c.walltime = c.cputime;
}

// Does not return. exit does not run the destructors of the caller's local objects, so cleanup
// that must happen has to be done before the call.
void test_exit(int code) {
    if (!no_unlink) remove_test_file(filename);
    exit(code);
}

void pass_rest() {
    if (restf) sleep(static_cast<unsigned>(rest_val));
}

void print_column(const char *fmt, long long value) {
    char text[32];
    snprintf(text, sizeof text, fmt, value);
    // A value that fills its field would run into the column before it. With "%8lld" the value
    // 12345678 has no leading blank, so one is added; a format that starts with a blank needs
    // none. The progress display is told of the same characters.
    const char *shown = text[0] != ' ' && fmt[0] != ' ' ? " %s" : "%s";
    printf(shown, text);
    if (shown[0] == ' ') progress_printed(" ");
    progress_printed(text);
}

void report_results(const result_column *col, const pass_cpu *cpu, int n) {
    if (!silent) {
        for (int i = 0; i < n; i++) print_column(col[i].fmt, col[i].rate);
        fflush(stdout);
    }
    for (int i = 0; i < n; i++) {
        // silent stops the printing but not the storing. For each column the times are stored
        // before the value.
        if (cpuutilflag) store_times(cpu[i].walltime, cpu[i].cputime);
        store_value(col[i].rate);
    }
}

void check_traj_length(long long size) {
    // A length equal to MAXBUFFERSIZE still fits, and a negative one is refused.
    if (size >= 0 && size <= MAXBUFFERSIZE) return;
    printf("\n\tTelemetry record of %lld bytes does not fit the %lld-byte record buffer.\n", size, MAXBUFFERSIZE);
    test_exit(EXIT_TRAJ_ENTRY);
}

void flush_pass(stream_context &f, io_mode mode, long long filebytes) {
    // A failed flush is acted on in the descriptor modes and ignored for a map, whereas close_pass
    // treats a failure alike in every mode.
    if (transfer_flush(mode, f, filebytes) == -1 && mode != io_mode::mapped) {
        perror("fsync");
        signal_handler(-1);
    }
}

void close_pass(stream_context &f, io_mode mode, long long filebytes) {
    if (transfer_close(mode, f, filebytes) == -1) {
        perror("close");
        signal_handler(-1);
    }
}

// A negative return is an error number with its sign turned. It is reported here, but what follows
// is up to the caller: open_test_ring exits.
int open_run_ring(async_ring &r, long long slot_bytes) {
    const int ret = async_ring_open(r, async_depth(depth), slot_bytes);
    if (ret < 0) printf("\nCan not set up the I/O ring of %d requests: %s\n", async_depth(depth), strerror(-ret));
    return ret;
}

async_pass run_ring_pass(bool reading, void *arg) {
    async_pass p;
    p.reading = reading;
    p.copy = !no_copy_flag;
    // The content of each record is made anew in the record buffer: without
    // the copy the ring's buffers would keep the first one's.
    p.copy_writes = (verify && diag_v) || dedup || dedup_interior;
    p.arg = arg;
    return p;
}

void open_test_ring(async_ring &r, stream_context &f, long long slot_bytes) {
    if (open_run_ring(r, slot_bytes) < 0) test_exit(EXIT_ASYNC_RING);
    // The context keeps a pointer, so the ring must outlive its use there. It is set after a
    // successful open, which lets callers take a null ring as not yet opened.
    f.ring = &r;
}

// The callbacks get the address of a, so it must stay valid until the last request of the pass has
// completed. The fields are set before async_pass_begin hands the pass over.
void begin_async_pass(async_test_arg &a, bool reading, async_failed_fn failed) {
    async_pass p = run_ring_pass(reading, &a);
    // A test over several buffers (-m) moves to another one each record.
    p.copy_writes = p.copy_writes || multi_buffer;
    p.failed = failed;
    // The check takes the length before the offset, while the failure and latency callbacks take
    // the offset first. Both have the same type, so a mix-up would still compile.
    if (reading && verify)
        p.check = [](void *arg, char *data, long long len, long long at) {
            const async_test_arg &t = *static_cast<async_test_arg *>(arg);
            if (verify_buffer(data, len, async_record(at, len), len, pattern, sverify) == 1) test_exit(t.verify_code);
        };
    // The latency callback needs both the flag and an open file in the context, since it writes to
    // that file at each completion.
    if (Q_flag && a.f->lat)
        p.latency = [](void *arg, long long at, long long len, double submitted, double completed) {
            latency_line(static_cast<async_test_arg *>(arg)->f->lat, at, submitted, completed, len);
        };
    async_pass_begin(*a.f->ring, a.f->fd, p, a.f->buf, a.f->reclen);
}
