// The progress line on standard error: the test, the file size and record
// length, how far the current pass is and how long it has left, redrawn
// about once a second by a thread of its own while a terminal watches.
#pragma once

#include <atomic>
#include <vector>

// Records done in the current single-stream pass. The timed loops store it
// once per record (relaxed: the reader only needs a recent value).
extern std::atomic<long long> progress_records;

inline void progress_at(long long done) {
#ifndef TAMVEL_PROGRESS_COUNTER_OFF
    progress_records.store(done, std::memory_order_relaxed);
#else
    (void)done;
#endif
}

// Decides, once, before a single-stream run's first pass, whether progress
// is shown at all: only when standard error is a terminal and --no-progress
// was not given; it then starts the drawing thread (so no pass pays for it).
void progress_start();
// A pass of test (its name as the table heads it) over kilobytes with
// records of reclen bytes, records of them, begins; nothing without
// progress_start.
void progress_pass_begin(const char *test, long long kilobytes, long long reclen, long long records);
// The pass has ended: its line is erased before anything else prints.
// timed_seconds: the length of its timed window, where its rate over time
// ends (a phase, which has none, gives none).
// final_records: the records done where the window ended, for a pass
// that went round its file (-1: all of the pass's).
void progress_pass_end(double timed_seconds = -1, long long final_records = -1);
// A throughput phase (its name as the live lines give it) of streams
// streams that are to do total_kb in all begins at its release; kb_done
// reads how far they are (the streams' counters, summed by their layer).
// Ended by progress_pass_end.
void progress_phase_begin(const char *phase, long long streams, long long total_kb, long long (*kb_done)());
// The phase under way is bounded by time: its window of window_seconds
// opens now, the streams' counters (streams of them) at base.
void progress_phase_timed(const long long *base, long long streams, double window_seconds);
// The status lines of --status-interval (standard error no terminal), for
// a pass and for a phase (window > 0: bounded by time); exposed for the
// tests.
void progress_status_text(char *out, unsigned long size, const char *test, long long kilobytes, long long reclen,
                          long long done, long long records, double elapsed);
void progress_status_phase_text(char *out, unsigned long size, const char *phase, long long streams, long long done_kb,
                                long long total_kb, double window, double elapsed);
// The text of a phase's line; exposed for the tests.
void progress_phase_text(char *out, unsigned long size, const char *phase, long long streams, long long done_kb,
                         long long total_kb, double elapsed);
// The run is ending on its abort path: the line goes and is not drawn again.
void progress_stop();

// A run of several rows or stream counts: the kilobytes all its passes or
// phases move, how many there are, and the untimed pause after each (the
// rests between phases). The line then also shows the whole run's time
// left. Called after progress_start, before the first pass.
void progress_run_plan(long long total_kb, long long passes, double pause_seconds);
// The whole run's seconds left from what is done so far at the rate so far
// (-1: no rate yet); exposed for the tests.
long long progress_run_left(long long total_kb, long long done_kb, double active_seconds, long long pauses_left,
                            double pause_seconds);
// "12 s", "3:05", "1:02:03".
void progress_left_text(char *out, unsigned long size, long long left);
// Cuts text to the terminal's columns, the line starting at column.
void progress_fit(char *text, int columns, int column);
// Text that went to standard output: where the next row's line starts.
void progress_printed(const char *text);

// Counters read at the end of each interval of a timed window by a thread
// of its own: what the rate over time of a single-stream pass and of a
// throughput phase is made of. The window starts when the sampler is made,
// with every counter at nothing.
class counter_sampler {
  public:
    // Past this many intervals a series merges each two neighbours into one
    // (keeping every sum and the whole window), so --interval 1 over an
    // hour costs what 10,000 intervals cost.
    static constexpr size_t MAX_INTERVALS = 10000;
    // read fills its argument with the count counters as they are now;
    // it runs on the sampler's thread.
    counter_sampler(double interval_seconds, size_t count, void (*read)(long long *values));
    ~counter_sampler();
    counter_sampler(const counter_sampler &) = delete;
    counter_sampler &operator=(const counter_sampler &) = delete;
    // Whether the thread runs (none could be started: no series).
    bool running() const;
    // Seconds since the window's start.
    double elapsed() const;
    // The window ended end seconds after its start, the counters at final:
    // each interval's start and length (seconds) and each counter's growth
    // in it (growth[counter][interval]). A reading at or after the end goes.
    void finish(double end, const std::vector<long long> &final_values, std::vector<double> &starts,
                std::vector<double> &lengths, std::vector<std::vector<long long>> &growth);
    // The interval the series ended with (after finish): the one asked for,
    // doubled at each merge.
    double interval() const;

  private:
    struct state;
    state *s_;
};

// The rate over time of single-stream passes (--interval): while a pass
// runs, a thread reads progress_records at each interval's end, and once
// more at the pass's end. Each pass's series waits here for the results.
struct pass_series {
    char test[32];  // the pass, as progress_pass_begin names it
    double interval_seconds;
    std::vector<double> starts, lengths;  // seconds from the pass's start, to its timed end
    std::vector<long long> kb;            // kilobytes of each interval: all its records in all
};
// The series of the passes that ended since the last call, in order.
std::vector<pass_series> progress_take_series();

// Whether the progress line is shown in this run (decided by the first pass).
bool progress_shown();

// The text of the line (without its escape sequences) for a pass that has
// done done of records after elapsed seconds; exposed for the tests.
void progress_text(char *out, unsigned long size, const char *test, long long kilobytes, long long reclen,
                   long long done, long long records, double elapsed);
