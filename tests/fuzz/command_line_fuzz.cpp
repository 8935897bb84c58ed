// The command line as a whole: argument vectors built from the input,
// through the long options, the option parser, the saved copy of the line
// and the check of the files the run would write, every exit turned into a
// return.
//
// Input: the words after the program name, one per line. A word "@N" is
// the Nth name of a table of awkward results-file names.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"
#include "tests/fuzz/fuzz_support.h"

using fuzz::require;

namespace {

bool ends_within(const char *text, size_t size) { return memchr(text, '\0', size) != nullptr; }

// Names that have meant trouble for a results file: standard output, a
// device, the test file, a latency file, one place spelled two ways, a
// document's temporary name, bytes that are not UTF-8, a directory.
const char *const awkward_names[] = {
    "-",        "/dev/null", "tamvel.tmp",         "wol.dat",       "Child_0_wol.dat",
    "./r.json", "r.json",    "r.json.tmp",         "sub/../r.json", "r\xff.json",
    "/",        "",          "tamvel.tmp.DUMMY.0",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> words = fuzz::split_words(data, size, 512);
    for (std::string &w : words)
        if (w.size() >= 2 && w[0] == '@' && w[1] >= '0' && w[1] <= '9')
            w = awkward_names[static_cast<size_t>(atoi(w.c_str() + 1)) %
                              (sizeof awkward_names / sizeof *awkward_names)];
    const fuzz::Outcome out = fuzz::parse(words, true);
    if (out.ended) return 0;
    // What the later stages rely on once the options are in.
    require(kilobytes64 > 0 && kilobytes64 <= INT64_MAX / 1024, "a file size whose byte count fits");
    require(reclen > 0 && reclen <= MAXBUFFERSIZE, "a record the buffer holds");
    require(s_count <= MAX_SIZES && r_count <= MAX_SIZES, "size lists within bounds");
    require(num_child <= MAXSTREAMS && mint <= MAXSTREAMS && maxt <= MAXSTREAMS, "stream counts");
    require(splash_line <= SPLASH_LINES, "mode lines within the table");
    // --iodepth is -k: an asynchronous run with a depth of at least 0.
    require(!async_flag || (depth >= 0 && (k_flag || h_flag)), "an asynchronous run has its depth");
    // A time given is above 0, and a ramp only comes with a window.
    require(runtime_seconds >= 0 && ramp_seconds >= 0, "times are not negative");
    require(ramp_seconds == 0 || runtime_seconds > 0, "a ramp comes with a window");
    require(status_interval_s >= 0 && status_interval_s <= 86400, "a status interval within bounds");
    for (int i = 0; i < splash_line; i++) require(ends_within(splash[i], SPLASH_WIDTH), "mode line ends");
    require(ends_within(command_line, COMMAND_LINE_LEN), "saved command line ends");
    require(ends_within(filename, NAME_LEN) && ends_within(dummyfile[0], NAME_LEN), "file names end");
    require(ends_within(mountname, NAME_LEN) && ends_within(bif_filename, NAME_LEN), "paths end");
    require(ends_within(controlling_host_name, sizeof controlling_host_name), "host name ends");
    for (long long i = 0; i < MAXSTREAMS; i++) require(filearray[i] != nullptr, "every stream has a file");
    // The results files a run may go on with.
    for (const char *n : {json_filename, csv_filename, xlsx_filename})
        require(ends_within(n, sizeof json_filename), "results names end");
    require(!(names_standard_output(json_filename) && names_standard_output(csv_filename)),
            "at most one document on standard output");
    require(!names_standard_output(xlsx_filename), "no workbook on standard output");
    if (json_filename[0] && csv_filename[0])
        require(strcmp(json_filename, csv_filename) != 0, "two documents, two files");
    return 0;
}
