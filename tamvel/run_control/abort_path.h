#pragma once

// Installs the interrupt and termination handling.
void install_signal_handling();

// The run has ended normally: from here on an interrupt no longer aborts it.
void finish_run();
// The timer-resolution warning, when a pass was shorter than the clock.
void report_resolution_problem();
// The entries every layer calls (hold_abort_park, abort_with_status, ...)
// are in hooks.h; install_signal_handling puts the abort path behind them.
#include "tamvel/ground/hooks.h"
