// The long options of the result files and of standard error.
#include "tamvel/run_control/long_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char json_filename[4096];
char csv_filename[4096];
char xlsx_filename[4096];
int quiet_warnings = 0;
int no_progress = 0;

namespace {

struct file_option {
    const char *name;
    char *dest;
};

const file_option file_options[] = {
    {"--json", json_filename},
    {"--csv", csv_filename},
    {"--xlsx", xlsx_filename},
};

void set_file(const char *name, char *dest, const char *value) {
    if (!value || !*value) {
        printf("tamvel: %s needs a file name\n", name);
        exit(EXIT_LONG_OPTION);
    }
    if (strlen(value) >= sizeof json_filename) {
        printf("tamvel: the file name of %s is too long\n", name);
        exit(EXIT_LONG_OPTION);
    }
    snprintf(dest, sizeof json_filename, "%s", value);
}

// Consumes argv[i] (and its value) when it is one of the long options;
// returns the number of words taken, 0 when it is not one.
int take_one(int i, int argc, char **argv) {
    const char *arg = argv[i];
    if (strcmp(arg, "--quiet-warnings") == 0) {
        quiet_warnings = 1;
        return 1;
    }
    if (strcmp(arg, "--no-progress") == 0) {
        no_progress = 1;
        return 1;
    }
    for (const file_option &o : file_options) {
        size_t n = strlen(o.name);
        if (strncmp(arg, o.name, n) != 0) continue;
        if (arg[n] == '=') {
            set_file(o.name, o.dest, arg + n + 1);
            return 1;
        }
        if (arg[n] == '\0') {
            set_file(o.name, o.dest, i + 1 < argc ? argv[i + 1] : nullptr);
            return 2;
        }
    }
    return 0;
}

}  // namespace

void take_long_options(int &argc, char **argv) {
    int out = 1;
    for (int i = 1; i < argc;) {
        // "--" ends the options as it does for the short ones.
        if (strcmp(argv[i], "--") == 0) {
            while (i < argc) argv[out++] = argv[i++];
            break;
        }
        int n = take_one(i, argc, argv);
        if (n == 0) {
            argv[out++] = argv[i++];
            continue;
        }
        i += n;
    }
    argv[out] = nullptr;
    argc = out;
}

void restore_long_option_defaults() {
    json_filename[0] = csv_filename[0] = xlsx_filename[0] = '\0';
    quiet_warnings = no_progress = 0;
}
