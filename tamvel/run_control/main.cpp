// tamvel: a file I/O benchmark.
#include "tamvel/run_control/startup.h"

int main(int argc, char **argv) { return tamvel_main(argc, argv); }
