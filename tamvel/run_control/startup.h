#pragma once

// The body of the program: start-up, the options, the checks that follow
// them, the run and what comes after it.
int tamvel_main(int argc, char **argv);
