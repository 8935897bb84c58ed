// Measurement: the wall clock, the CPU-time clocks and their resolutions.
#pragma once

extern double time_res;     // smallest step of the wall clock, seconds
extern double cputime_res;  // smallest step of the CPU-time clock, seconds
extern long long delay;     // busy-loop length at which the CPU clock first moved
extern double sc_clk_tck;   // clock ticks per second

double time_so_far();   // seconds
double time_so_far1();  // microseconds
void get_resolution();
void get_rusage_resolution();
double clk_tck();
double utime_so_far();    // user CPU time, clock ticks
double stime_so_far();    // system CPU time, clock ticks
double cputime_so_far();  // user + system CPU time, seconds
double cpu_util(double cputime, double walltime);

// The two resolution measurements over any clock, so they can be checked
// against a clock of known behaviour. loops (may be null) gets the final
// busy-loop length.
double wall_resolution(double (*clock_us)(), long long *loops);
double cpu_resolution(double (*clock_s)(), long long *loops);

// The date and time as ctime gives them, newline included (25 characters
// and the NUL), for the logs' start lines.
void get_date(char *text);
