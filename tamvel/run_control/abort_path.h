#pragma once

// Installs the interrupt and termination handling.
void install_signal_handling();

// The run has ended normally: from here on an interrupt no longer aborts it.
void finish_run();
// The timer-resolution warning, when a pass was shorter than the clock.
void report_resolution_problem();
// A forked stream process restores the default signal handling it inherits.
void child_signal_handling();
// Ends the run through the abort path with the given exit status: a stream
// failed. Runs once; a second caller waits for the first to end the program.
// The line, when given, is printed by the caller that ends the run and by no
// other, so of several streams failing at once the one that ends the run is
// the one named.
[[noreturn]] void abort_with_status(int code, const char *line = nullptr);
// While held, the abort path cannot stop the calling thread: a stream is
// being started and recorded, so an interrupt finds it in the tables. A
// thread or process started meanwhile inherits the hold and releases it.
void hold_abort_park();
void release_abort_park();
