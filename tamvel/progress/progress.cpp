// The progress line. It is drawn after the cursor without moving it and
// with line wrap off (saved cursor, erase to the end of the line, text,
// restored cursor), so the live table, which prints each test's figures on
// the row it has begun, reads as before once the line is erased.
#include "tamvel/progress/progress.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"

std::atomic<long long> progress_records{0};

namespace {

// What the drawer reads, written by the thread that runs the passes; all
// under the lock, which also keeps a drawing and an erasing apart.
std::mutex lock;
struct pass_state {
    char test[32] = "";
    long long kilobytes = 0;
    long long reclen = 0;
    long long records = 0;
    double start = 0.0;  // monotonic seconds
    bool active = false;
    bool drawn = false;  // the line is on the terminal
    // A throughput phase instead of a pass: its streams and kilobytes.
    long long (*kb_done)() = nullptr;
    long long streams = 0;
    long long total_kb = 0;
    // A phase bounded by time: its window's seconds, and what the streams
    // had counted when it opened.
    double window = 0.0;
    long long base_kb = 0;
    // The whole run, when it has a plan: what all its passes or phases
    // move, what the finished ones moved and the time they took, and the
    // pauses still to come.
    bool planned = false;
    long long run_total_kb = 0;
    long long run_done_kb = 0;
    double run_active = 0.0;
    long long run_pauses_left = 0;
    double run_pause = 0.0;
} state;

// The column the next character of standard output goes to: the line is
// drawn from there, so it is cut where the terminal's width ends. Written
// by the thread that prints the tables, read by the drawer.
std::atomic<int> out_column{0};

// The sampler of the pass under way, when --interval asks for one; only
// the thread that runs the passes makes and ends it.
struct pass_sampler {
    counter_sampler counter;
    double interval;
    long long reclen = 0;
    long long total = 0;  // the pass's records
    char test[32] = "";
    explicit pass_sampler(double seconds)
        : counter(seconds, 1, [](long long *v) { v[0] = progress_records.load(std::memory_order_relaxed); }),
          interval(seconds) {}
};
pass_sampler *sampling = nullptr;
std::vector<pass_series> finished_series;

// Set once by the abort path, which may run in another thread.
std::atomic<bool> stopped{false};
// -1: not decided yet, 0: off, 1: on. Written once as the run starts,
// before the drawer starts, read by the abort path too.
std::atomic<int> decided{-1};
// The seconds between status lines when standard error is no terminal
// (0: none); written with decided.
std::atomic<int> status_every{0};

// Whether passes and phases are followed at all: a line or status lines.
bool following() { return decided.load() == 1 || status_every.load() > 0; }

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

constexpr char ERASE[] = "\033[K";

void erase_locked() {
    if (state.drawn) fputs(ERASE, stderr);
    state.drawn = false;
}

// The kilobytes the pass or phase under way has done.
long long current_kb() {
    if (state.kb_done && state.window > 0) return std::max(state.kb_done() - state.base_kb, 0LL);
    if (state.kb_done) return std::min(state.kb_done(), state.total_kb);
    const long long done = std::min(progress_records.load(std::memory_order_relaxed), state.records);
    return done > 0 ? done * state.reclen / 1024 : 0;
}

// The kilobytes the pass or phase under way moves in all.
long long current_total_kb() { return state.kb_done ? state.total_kb : state.records * state.reclen / 1024; }

void draw_locked() {
    char text[200];
    const double elapsed = now() - state.start;
    const long long done_kb = current_kb();
    if (state.kb_done && state.window > 0) {
        // A timed window: its status line, in the line's brackets.
        char line[200];
        progress_status_phase_text(line, sizeof line, state.test, state.streams, done_kb, state.total_kb, state.window,
                                   elapsed);
        snprintf(text, sizeof text, "  [%s]", line + strlen("tamvel: "));
    } else if (state.kb_done)
        progress_phase_text(text, sizeof text, state.test, state.streams, done_kb, state.total_kb, elapsed);
    else
        progress_text(text, sizeof text, state.test, state.kilobytes, state.reclen,
                      progress_records.load(std::memory_order_relaxed), state.records, elapsed);
    if (state.planned) {
        const long long left = progress_run_left(state.run_total_kb, state.run_done_kb + done_kb,
                                                 state.run_active + elapsed, state.run_pauses_left, state.run_pause);
        const size_t n = strlen(text);
        if (left >= 0 && n > 0 && text[n - 1] == ']') {
            char whole[24];
            progress_left_text(whole, sizeof whole, left);
            snprintf(text + n - 1, sizeof text - (n - 1), ", whole run %s left]", whole);
        }
    }
    struct winsize ws {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0) progress_fit(text, ws.ws_col, out_column.load());
    // Save the cursor, no wrap, erase what an earlier line left, the text,
    // wrap back on, back to the saved cursor.
    fprintf(stderr, "\0337\033[?7l\033[K%s\033[?7h\0338", text);
    state.drawn = true;
}

// One status line of the pass or phase under way.
void log_locked() {
    char text[200];
    const double elapsed = now() - state.start;
    if (state.kb_done)
        progress_status_phase_text(text, sizeof text, state.test, state.streams, current_kb(), state.total_kb,
                                   state.window, elapsed);
    else
        progress_status_text(text, sizeof text, state.test, state.kilobytes, state.reclen,
                             progress_records.load(std::memory_order_relaxed), state.records, elapsed);
    fprintf(stderr, "%s\n", text);
}

void logger() {
    const double every = status_every.load();
    double last = 0.0;
    for (;;) {
        usleep(100000);
        std::lock_guard<std::mutex> g(lock);
        if (stopped.load()) return;
        const double t = now();
        if (!state.active || t - std::max(last, state.start) < every - 0.05) continue;
        log_locked();
        last = t;
    }
}

void drawer() {
    double last = 0.0;
    for (;;) {
        usleep(200000);
        std::lock_guard<std::mutex> g(lock);
        if (stopped.load()) return;
        const double t = now();
        // A pass shorter than a second never shows; then once a second.
        if (!state.active || t - state.start < 1.0 || t - last < 0.95) continue;
        draw_locked();
        last = t;
    }
}

}  // namespace

void progress_left_text(char *out, unsigned long size, long long left) {
    if (left >= 3600)
        snprintf(out, size, "%lld:%02lld:%02lld", left / 3600, left / 60 % 60, left % 60);
    else if (left >= 60)
        snprintf(out, size, "%lld:%02lld", left / 60, left % 60);
    else
        snprintf(out, size, "%lld s", left);
}

namespace {

// The seconds left of a pass or phase that has done done of total after
// elapsed seconds, at its rate so far (done above 0).
long long seconds_left(double elapsed, long long done, long long total) {
    return static_cast<long long>(elapsed * static_cast<double>(total - done) / static_cast<double>(done) + 0.5);
}

// The time left, appended to a line: ", 12 s left]", ", 3:05 left]".
void put_left(char *out, unsigned long size, long long left) {
    char t[24];
    progress_left_text(t, sizeof t, left);
    snprintf(out, size, ", %s left]", t);
}

}  // namespace

void progress_text(char *out, unsigned long size, const char *test, long long kilobytes, long long reclen,
                   long long done, long long records, double elapsed) {
    if (done < 0) done = 0;
    if (done > records) done = records;
    const int percent = records > 0 ? static_cast<int>(done * 100 / records) : 0;
    int n = snprintf(out, size, "  [%s: %lld KB file, %lld KB records, %d%%", test, kilobytes, reclen / 1024, percent);
    if (n < 0 || static_cast<unsigned long>(n) >= size) return;
    if (done > 0 && elapsed > 0.0) {
        const long long left = seconds_left(elapsed, done, records);
        put_left(out + n, size - static_cast<unsigned long>(n), left);
    } else {
        snprintf(out + n, size - static_cast<unsigned long>(n), "]");
    }
}

bool progress_shown() { return decided.load() == 1; }

std::vector<pass_series> progress_take_series() {
    std::vector<pass_series> out;
    out.swap(finished_series);
    return out;
}

long long progress_run_left(long long total_kb, long long done_kb, double active_seconds, long long pauses_left,
                            double pause_seconds) {
    if (done_kb <= 0 || active_seconds <= 0.0 || total_kb <= 0) return -1;
    const double rest = done_kb >= total_kb
                            ? 0.0
                            : active_seconds * static_cast<double>(total_kb - done_kb) / static_cast<double>(done_kb);
    return static_cast<long long>(rest + static_cast<double>(std::max(pauses_left, 0LL)) * pause_seconds + 0.5);
}

void progress_fit(char *text, int columns, int column) {
    if (columns <= 0) return;  // no width known: autowrap off still clips
    // The last column stays free: a character there moves some terminals'
    // cursor to the next row.
    const int room = std::max(columns - column - 1, 0);
    if (static_cast<int>(strlen(text)) > room) text[room] = '\0';
}

void progress_printed(const char *text) {
    int col = out_column.load(std::memory_order_relaxed);
    for (const char *c = text; *c; c++) {
        if (*c == '\n' || *c == '\r')
            col = 0;
        else if (*c == '\t')
            col = (col / 8 + 1) * 8;
        else
            col++;
    }
    out_column.store(col, std::memory_order_relaxed);
}

void progress_run_plan(long long total_kb, long long passes, double pause_seconds) {
    if (decided.load() != 1) return;
    std::lock_guard<std::mutex> g(lock);
    state.planned = total_kb > 0;
    state.run_total_kb = total_kb;
    state.run_done_kb = 0;
    state.run_active = 0.0;
    state.run_pauses_left = passes;
    state.run_pause = pause_seconds;
}

void progress_phase_text(char *out, unsigned long size, const char *phase, long long streams, long long done_kb,
                         long long total_kb, double elapsed) {
    if (done_kb < 0) done_kb = 0;
    if (done_kb > total_kb) done_kb = total_kb;
    const int percent = total_kb > 0 ? static_cast<int>(done_kb * 100 / total_kb) : 0;
    int n = snprintf(out, size, "  [%s: %lld %s, %d%% of %lld KB", phase, streams, streams == 1 ? "stream" : "streams",
                     percent, total_kb);
    if (n < 0 || static_cast<unsigned long>(n) >= size) return;
    if (done_kb > 0 && elapsed > 0.0) {
        const int m = snprintf(out + n, size - static_cast<unsigned long>(n), ", %.0f KB/s",
                               static_cast<double>(done_kb) / elapsed);
        if (m < 0 || static_cast<unsigned long>(n + m) >= size) return;
        n += m;
        const long long left = seconds_left(elapsed, done_kb, total_kb);
        put_left(out + n, size - static_cast<unsigned long>(n), left);
    } else {
        snprintf(out + n, size - static_cast<unsigned long>(n), "]");
    }
}

void progress_phase_begin(const char *phase, long long streams, long long total_kb, long long (*kb_done)()) {
    if (!following() || stopped.load()) return;
    std::lock_guard<std::mutex> g(lock);
    snprintf(state.test, sizeof state.test, "%s", phase);
    state.kb_done = kb_done;
    state.streams = streams;
    state.total_kb = total_kb;
    state.window = 0.0;
    state.base_kb = 0;
    state.start = now();
    state.active = true;
}

void progress_phase_timed(const long long *base, long long streams, double window_seconds) {
    if (!following() || stopped.load()) return;
    long long sum = 0;
    for (long long i = 0; i < streams; i++) sum += base[i];
    std::lock_guard<std::mutex> g(lock);
    state.window = window_seconds;
    state.base_kb = sum;
    state.start = now();
}

void progress_status_text(char *out, unsigned long size, const char *test, long long kilobytes, long long reclen,
                          long long done, long long records, double elapsed) {
    if (done < 0) done = 0;
    if (done > records) done = records;
    const int percent = records > 0 ? static_cast<int>(done * 100 / records) : 0;
    int n = snprintf(out, size, "tamvel: %s: %lld KB file, %lld KB records, %d %%", test, kilobytes, reclen / 1024,
                     percent);
    if (n < 0 || static_cast<unsigned long>(n) >= size || done <= 0 || elapsed <= 0.0) return;
    const double kb = static_cast<double>(done) * static_cast<double>(reclen) / 1024.0;
    const long long left = seconds_left(elapsed, done, records);
    char t[24];
    progress_left_text(t, sizeof t, left);
    snprintf(out + n, size - static_cast<unsigned long>(n), ", %.0f KB/s, %s left", kb / elapsed, t);
}

void progress_status_phase_text(char *out, unsigned long size, const char *phase, long long streams, long long done_kb,
                                long long total_kb, double window, double elapsed) {
    if (done_kb < 0) done_kb = 0;
    int n;
    long long left = -1;
    if (window > 0) {
        // A timed window: how much of its time has gone.
        const double in = std::min(std::max(elapsed, 0.0), window);
        n = snprintf(out, size, "tamvel: %s: %lld %s, %d %% of %.0f s", phase, streams,
                     streams == 1 ? "stream" : "streams", static_cast<int>(in * 100 / window), window);
        left = static_cast<long long>(window - in + 0.5);
    } else {
        if (done_kb > total_kb) done_kb = total_kb;
        const int percent = total_kb > 0 ? static_cast<int>(done_kb * 100 / total_kb) : 0;
        n = snprintf(out, size, "tamvel: %s: %lld %s, %d %% of %lld KB", phase, streams,
                     streams == 1 ? "stream" : "streams", percent, total_kb);
        if (done_kb > 0 && elapsed > 0.0) left = seconds_left(elapsed, done_kb, total_kb);
    }
    if (n < 0 || static_cast<unsigned long>(n) >= size || done_kb <= 0 || elapsed <= 0.0 || left < 0) return;
    char t[24];
    progress_left_text(t, sizeof t, left);
    snprintf(out + n, size - static_cast<unsigned long>(n), ", %.0f KB/s, %s left",
             static_cast<double>(done_kb) / elapsed, t);
}

void progress_start() {
    if (decided.load() >= 0) return;
    int on = (!no_progress && isatty(STDERR_FILENO)) ? 1 : 0;
    // A batch log gets a plain line now and then instead of the line.
    const int every = !isatty(STDERR_FILENO) ? status_interval_s : 0;
    if (on || every > 0) {
        // Process streams are forked while the drawer runs: never in the
        // middle of a drawing, which holds standard error's lock.
        pthread_atfork([] { lock.lock(); }, [] { lock.unlock(); }, [] { lock.unlock(); });
        status_every.store(every);
        try {
            std::thread(on ? drawer : logger).detach();
        } catch (...) {
            on = 0;  // no thread: the run goes on without the line
            status_every.store(0);
        }
    }
    decided.store(on);
}

void progress_pass_begin(const char *test, long long kilobytes, long long reclen, long long records) {
    const int ms = effective_interval_ms();
    // A telemetry file's records have lengths of their own: no series.
    if (ms > 0 && !sampling && !w_traj_flag && !r_traj_flag) {
        progress_records.store(0, std::memory_order_relaxed);
        pass_sampler *p = new pass_sampler(ms / 1000.0);
        p->reclen = reclen;
        p->total = records;
        snprintf(p->test, sizeof p->test, "%s", test);
        if (p->counter.running())
            sampling = p;
        else
            delete p;  // no thread: the pass goes on without its series
    }
    if (!following() || stopped.load()) return;
    std::lock_guard<std::mutex> g(lock);
    snprintf(state.test, sizeof state.test, "%s", test);
    state.kb_done = nullptr;
    state.window = 0.0;
    state.kilobytes = kilobytes;
    state.reclen = reclen;
    state.records = records;
    progress_records.store(0, std::memory_order_relaxed);
    state.start = now();
    state.active = true;
}

void progress_pass_end(double timed_seconds, long long final_records) {
    if (sampling) {
        pass_sampler *p = sampling;
        sampling = nullptr;
        // The series ends where the timed window did, with every record of
        // the pass done.
        pass_series s;
        snprintf(s.test, sizeof s.test, "%s", p->test);
        std::vector<std::vector<long long>> records;
        p->counter.finish(timed_seconds >= 0 ? timed_seconds : p->counter.elapsed(),
                          {final_records >= 0 ? final_records : p->total}, s.starts, s.lengths, records);
        s.interval_seconds = p->counter.interval();
        for (long long r : records[0]) s.kb.push_back(r * p->reclen / 1024);
        finished_series.push_back(std::move(s));
        delete p;
    }
    if (!following()) return;
    std::lock_guard<std::mutex> g(lock);
    if (state.active && state.planned) {
        state.run_done_kb += current_total_kb();
        state.run_active += now() - state.start;
        state.run_pauses_left--;
    }
    state.active = false;
    erase_locked();
}

void progress_stop() {
    if (!following()) return;
    // The thread that runs the passes may have been stopped holding the
    // lock; then the line is erased without it.
    bool have = false;
    for (int i = 0; i < 50 && !(have = lock.try_lock()); i++) usleep(1000);
    stopped.store(true);
    if (have) {
        state.active = false;
        erase_locked();
        lock.unlock();
    } else {
        fputs(ERASE, stderr);
    }
}

// ---- The counter sampler ----

struct counter_sampler::state {
    double start = 0, interval = 0;
    size_t count = 0;
    void (*read)(long long *) = nullptr;
    std::vector<double> at;                      // seconds from start
    std::vector<std::vector<long long>> values;  // the counters then
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;

    void stop() {
        {
            std::lock_guard<std::mutex> g(m);
            done = true;
        }
        cv.notify_all();
        if (thread.joinable()) thread.join();
    }
};

counter_sampler::counter_sampler(double interval_seconds, size_t count, void (*read)(long long *)) : s_(new state) {
    s_->start = now();
    s_->interval = interval_seconds;
    s_->count = count;
    s_->read = read;
    // The counters were set to nothing before the window: that is their
    // count at its start, however late the thread would read them first.
    s_->at.push_back(0);
    s_->values.emplace_back(count, 0);
    try {
        s_->thread = std::thread([st = s_] {
            std::unique_lock<std::mutex> g(st->m);
            for (;;) {
                // Every reading lies on the grid of the interval in force.
                const double next = st->at.back() + st->interval;
                const auto until = std::chrono::duration<double>(st->start + next - now());
                if (st->cv.wait_for(g, until, [st] { return st->done; })) return;
                std::vector<long long> v(st->count);
                st->read(v.data());
                st->at.push_back(next);
                st->values.push_back(std::move(v));
                if (st->at.size() > MAX_INTERVALS + 1) {
                    // The counters are running totals: keeping every other
                    // reading merges two intervals into one, sums unchanged.
                    size_t kept = 0;
                    for (size_t k = 0; k < st->at.size(); k += 2, kept++) {
                        if (kept == k) continue;
                        st->at[kept] = st->at[k];
                        st->values[kept] = std::move(st->values[k]);
                    }
                    st->at.resize(kept);
                    st->values.resize(kept);
                    st->interval *= 2;
                }
            }
        });
    } catch (...) {
        // No thread: running() says so, and there is no series.
    }
}

counter_sampler::~counter_sampler() {
    s_->stop();
    delete s_;
}

bool counter_sampler::running() const { return s_->thread.joinable(); }

double counter_sampler::interval() const { return s_->interval; }

double counter_sampler::elapsed() const { return now() - s_->start; }

void counter_sampler::finish(double end, const std::vector<long long> &final_values, std::vector<double> &starts,
                             std::vector<double> &lengths, std::vector<std::vector<long long>> &growth) {
    s_->stop();
    // A reading past the final counters was taken after them, however its
    // clock reads (the window's end may be read on another thread just
    // before this one's last tick): it belongs to no interval of the window.
    const auto past_final = [&](const std::vector<long long> &v) {
        for (size_t c = 0; c < s_->count && c < final_values.size(); c++)
            if (v[c] > final_values[c]) return true;
        return false;
    };
    while (s_->at.size() > 1 && (s_->at.back() >= end || past_final(s_->values.back()))) {
        s_->at.pop_back();
        s_->values.pop_back();
    }
    s_->at.push_back(end);
    s_->values.push_back(final_values);
    growth.assign(s_->count, {});
    for (size_t k = 1; k < s_->at.size(); k++) {
        const double len = s_->at[k] - s_->at[k - 1];
        if (len <= 0) continue;  // a window that took no time has no rate
        starts.push_back(s_->at[k - 1]);
        lengths.push_back(len);
        for (size_t c = 0; c < s_->count; c++) growth[c].push_back(s_->values[k][c] - s_->values[k - 1][c]);
    }
}
