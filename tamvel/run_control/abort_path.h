#pragma once

// The run has ended normally: from here on an interrupt no longer aborts it.
void finish_run();
// The timer-resolution warning, when a pass was shorter than the clock.
void report_resolution_problem();
// A forked stream process restores the default signal handling it inherits.
void child_signal_handling();
