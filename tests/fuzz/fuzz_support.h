// What every fuzz target shares: a guard that turns the program's ways of
// ending the process (exit, _exit, the abort path) into a return, with
// standard output sent nowhere, and the state the command line is parsed in.
//
// A new target is a file NAME_fuzz.cpp here defining LLVMFuzzerTestOneInput
// and a directory corpus/NAME/ of small seeds; CMake and the slice script
// find both by name. Reset the state with fresh_state, run the routine under
// guarded, and check with require what it promises once it has returned.
//
// The guard works at link time: the targets are linked with --wrap for
// exit, _exit, signal_handler, fopen, fdopen, fclose, popen and pclose (see
// CMakeLists.txt), so the program's own code is exactly what it is in
// tamvel; only the process does not end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fuzz {

struct Outcome {
    bool ended = false;  // the routine tried to end the process
    int code = 0;        // with this exit status (the abort path: 0, or 3 after lost data)
};

// Runs fn with standard output silenced. Streams it opens stay open until
// fresh_state closes them, as they would in the program.
Outcome guarded(const std::function<void()> &fn);

// The configuration as tamvel's start-up leaves it just before the options
// are parsed; closes the streams earlier inputs left open and frees what
// they allocated.
void fresh_state();

// The words of a command line after the program name: the input cut at each
// newline (at most max_words of them).
std::vector<std::string> split_words(const uint8_t *data, size_t size, size_t max_words);

// Runs parse_options over argv[0] = "tamvel" followed by words.
Outcome parse(std::vector<std::string> &words, bool also_record = false);

// Puts data into a file that lives in memory and returns a path to it, for
// readers that open a file by name. The same file is reused by each call.
const char *as_file(const uint8_t *data, size_t size);

// A property the parsers promise; a broken one is reported as a crash.
void require(bool ok, const char *what);

}  // namespace fuzz
