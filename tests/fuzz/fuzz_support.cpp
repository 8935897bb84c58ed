/*
 * Lets the program's own option and file code run again and again in one fuzzing process.
 * guarded() sets a jump point and calls a function; the __wrap_ functions, which the linker puts
 * in place of the real ones, jump back there when that code tries to end the process, and the exit
 * code is handed over in an Outcome. Such a jump skips the code that would close files, so the
 * stream wrappers list what is opened meanwhile. fresh_state() closes what is left and resets the
 * globals, and has to run before each input, as parse() does.
 */
#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/ground/config.h"
#include "tamvel/run_control/driver.h"
#include "tamvel/run_control/options.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/run_control/output_files.h"
#include "tamvel/test_data/test_data.h"

namespace {

// Valid only while the guarded() call that filled it is still running, which is what armed stands
// for. There is one buffer and one flag, so guarded() calls must not nest.
jmp_buf escape;
bool armed = false;  // inside guarded(): ending the process comes back here
int ended_with = 0;
std::vector<FILE *> opened;  // streams opened inside guarded() and not closed yet

[[noreturn]] void come_back(int code) {
    armed = false;
    // The code travels in a variable because longjmp cannot deliver 0: setjmp would return 1
    // instead, and an exit with 0 would be lost.
    ended_with = code;
    longjmp(escape, 1);
}

int quiet_fd() {
    static int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

// What "uname -a" would print, without starting a shell per input.
char uname_text[] = "Linux fuzzhost 6.1.0 #1 SMP x86_64 GNU/Linux\n";

}  // namespace

extern "C" {
// The linker's --wrap option binds the __real_ names to the original functions. The long one is
// the mangled form of signal_handler(int), so it must change if that name or its parameter does.
[[noreturn]] void __real_exit(int);
[[noreturn]] void __real__exit(int);
[[noreturn]] void __real__Z14signal_handleri(int);
FILE *__real_fopen(const char *, const char *);
FILE *__real_fdopen(int, const char *);
int __real_fclose(FILE *);
FILE *__real_popen(const char *, const char *);
int __real_pclose(FILE *);

[[noreturn]] void __wrap_exit(int code) {
    if (armed) come_back(code);
    __real_exit(code);
}

[[noreturn]] void __wrap__exit(int code) {
    if (armed) come_back(code);
    __real__exit(code);
}

// signal_handler(int): the abort path ends the run with 0, or 3 after lost data.
[[noreturn]] void __wrap__Z14signal_handleri(int sig) {
    if (armed) come_back(sig < 0 ? EXIT_ABORT_FAILED : 0);
    __real__Z14signal_handleri(sig);
}

FILE *__wrap_fopen(const char *path, const char *mode) {
    FILE *f = __real_fopen(path, mode);
    if (armed && f) opened.push_back(f);
    return f;
}

FILE *__wrap_fdopen(int fd, const char *mode) {
    FILE *f = __real_fdopen(fd, mode);
    if (armed && f) opened.push_back(f);
    return f;
}

int __wrap_fclose(FILE *f) {
    for (auto it = opened.begin(); it != opened.end(); ++it)
        if (*it == f) {
            // Taken off the list before the close, so that fresh_state() does not close the same
            // stream twice.
            opened.erase(it);
            break;
        }
    return __real_fclose(f);
}

FILE *__wrap_popen(const char *command, const char *mode) {
    if (!armed) return __real_popen(command, mode);
    // The command is ignored: whatever is asked for, the caller reads the fixed text, without its
    // closing NUL.
    FILE *f = fmemopen(uname_text, sizeof uname_text - 1, "r");
    if (f) opened.push_back(f);
    return f;
}

// A listed stream came from fmemopen and has no child process, so it is closed as a plain file;
// the real pclose is only for streams from the real popen.
int __wrap_pclose(FILE *f) {
    for (auto it = opened.begin(); it != opened.end(); ++it)
        if (*it == f) {
            opened.erase(it);
            return __real_fclose(f) == 0 ? 0 : -1;
        }
    return __real_pclose(f);
}
}

namespace fuzz {

Outcome guarded(const std::function<void()> &fn) {
    Outcome out;
    // Text already buffered must go out before descriptor 1 is switched. The second flush, before
    // the switch back, sends what fn printed to /dev/null and not to the real output.
    fflush(stdout);
    const int saved = dup(1);
    dup2(quiet_fd(), 1);
    // Returns 0 when the point is set and 1 when come_back() jumps here. Neither saved nor out is
    // changed between the two, so both still hold defined values after a jump.
    if (setjmp(escape) == 0) {
        armed = true;
        fn();
        armed = false;
    } else {
        out.ended = true;
        out.code = ended_with;
    }
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return out;
}

void fresh_state() {
    while (!opened.empty()) __wrap_fclose(opened.back());
    // These streams may just have been closed above, so the pointers must not outlive them.
    w_traj_fd = r_traj_fd = nullptr;
    free(mbuffer);
    mbuffer = nullptr;

    // The defaults come first, because the start-up values below overwrite some of them.
    restore_config_defaults();
    restore_long_option_defaults();
    w_traj_items = r_traj_items = 0;
    w_traj_ops = r_traj_ops = 0;
    w_traj_fsize = r_traj_fsize = 0;

    // What start-up sets before it parses the options.
    static const uint32_t start_pattern = (static_cast<uint32_t>(get_pattern()) & 0xFF) * 0x01010101u;
    for (auto &f : filearray) f = tfile;
    snprintf(controlling_host_name, sizeof controlling_host_name, "fuzzhost");
    snprintf(filename, sizeof filename, "%s", default_filename);
    snprintf(dummyfile[0], sizeof dummyfile[0], "%s.DUMMY", default_filename);
    fetchon = 1;
    auto_mode = 0;
    // The low byte repeated four times, so 0x5A would give 0x5A5A5A5A. It is worked out once, so
    // that each input in the process sees the same pattern.
    pattern = start_pattern;
    add_splash("\tTamvel: Performance Test of File I/O\n");
    add_splash("\t%s\n\t%s\n", version_text, compiled_text);
    add_splash("\t\tBuild: %s \n\n", build_name);
    add_splash("\tRun began: %s\n", "Thu Jan  1 00:00:00 1970\n");

    optind = 0;  // glibc: start a new scan
    opterr = 0;  // getopt's own complaints would only fill the fuzzer's log
}

std::vector<std::string> split_words(const uint8_t *data, size_t size, size_t max_words) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n') {
            words.push_back(word);
            word.clear();
            if (words.size() == max_words) return words;
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    // A final newline adds no empty word: "a\n" gives one word, "a\n\nb" gives three. Empty input
    // still gives one empty word.
    if (!word.empty() || words.empty()) words.push_back(word);
    return words;
}

Outcome parse(std::vector<std::string> &words, bool also_record) {
    static char program[] = "tamvel";
    std::vector<char *> argv;
    argv.push_back(program);
    // The words end at their first NUL, as the kernel would cut them.
    for (auto &w : words) argv.push_back(w.data());
    // Counted before the closing null pointer is added, so argc leaves it out while the copy below
    // takes argc + 1 entries to include it.
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    char **args = argv.data();
    fresh_state();
    return guarded([&] {
        if (also_record) {
            // As start-up takes them: the long options out of a copy, the
            // short ones parsed, then the files the run would write checked.
            // Kept between inputs: an exit leaves by a long jump, past
            // any local's destructor.
            static std::vector<char *> copy;
            copy.assign(args, args + argc + 1);
            int n = argc;
            take_long_options(n, copy.data());
            parse_options(n, copy.data());
            // Given the untouched arguments and their full count, so the saved line still shows
            // the long options taken out of the copy.
            record_command_line(argc, args);
            check_output_files();
        } else {
            parse_options(argc, args);
        }
    });
}

// One memory file serves every call, so the returned path stays the same and its content is
// replaced by the next call.
const char *as_file(const uint8_t *data, size_t size) {
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("fuzz-input", MFD_CLOEXEC);
        if (fd < 0) {
            perror("memfd_create");
            abort();
        }
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    // Emptied first, or a 4-byte input after a 10-byte one would keep six old bytes.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        perror("fuzz input file");
        abort();
    }
    return path;
}

// Ends with abort() and not exit(), which the wrapper would turn into an ordinary return inside
// guarded().
void require(bool ok, const char *what) {
    if (ok) return;
    fprintf(stderr, "broken promise: %s\n", what);
    abort();
}

}  // namespace fuzz
