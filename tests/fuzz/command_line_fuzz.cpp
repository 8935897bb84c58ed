// The command line as a whole: argument vectors built from the input,
// through the option parser and the saved copy of the line, every exit
// turned into a return.
//
// Input: the words after the program name, one per line.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tamvel/run_control/config.h"
#include "tests/fuzz/fuzz_support.h"

using fuzz::require;

namespace {

bool ends_within(const char *text, size_t size) { return memchr(text, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> words = fuzz::split_words(data, size, 512);
    const fuzz::Outcome out = fuzz::parse(words, true);
    if (out.ended) return 0;
    // What the later stages rely on once the options are in.
    require(kilobytes64 > 0 && kilobytes64 <= INT64_MAX / 1024, "a file size whose byte count fits");
    require(reclen > 0 && reclen <= MAXBUFFERSIZE, "a record the buffer holds");
    require(s_count <= MAX_SIZES && r_count <= MAX_SIZES, "size lists within bounds");
    require(num_child <= MAXSTREAMS && mint <= MAXSTREAMS && maxt <= MAXSTREAMS, "stream counts");
    require(splash_line <= SPLASH_LINES, "mode lines within the table");
    for (int i = 0; i < splash_line; i++) require(ends_within(splash[i], SPLASH_WIDTH), "mode line ends");
    require(ends_within(command_line, COMMAND_LINE_LEN), "saved command line ends");
    require(ends_within(filename, NAME_LEN) && ends_within(dummyfile[0], NAME_LEN), "file names end");
    require(ends_within(mountname, NAME_LEN) && ends_within(bif_filename, NAME_LEN), "paths end");
    require(ends_within(controlling_host_name, sizeof controlling_host_name), "host name ends");
    for (long long i = 0; i < MAXSTREAMS; i++) require(filearray[i] != nullptr, "every stream has a file");
    return 0;
}
