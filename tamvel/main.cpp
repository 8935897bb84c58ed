/*
 * The entry point ignores its arguments and returns exit status zero.
 */
#include "tamvel/run_control/config.h"
int main(int, char **) { return 0; }
