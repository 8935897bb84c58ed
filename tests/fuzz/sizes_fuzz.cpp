// The size and number readers of the command line: one option with a
// fuzzed argument, and what the option promises about the value it keeps
// once it has accepted it.
//
// Input: the first byte picks the option, the rest is its argument.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tamvel/ground/config.h"
#include "tests/fuzz/fuzz_support.h"

using fuzz::require;

namespace {

bool in(long long v, long long lo, long long hi) { return v >= lo && v <= hi; }

bool one_test_selected() {
    int n = 0;
    for (int i = 0; i < 50; i++)
        if (include_test[i]) n += (i <= 8 && include_test[i] == 1) ? 1 : 100;
    return n == 1 && include_tflag == 1;
}

// The value a size option keeps, worked out from the unit table directly:
// an optional sign, digits, then at most one unit letter (k, m, g, t). Any
// other form, and a size whose bytes do not fit, must have been refused.
enum Unit { KB_SIZE, BYTE_LENGTH };
struct Expected {
    bool accepted;
    long long value;  // as read, before the option's default for <= 0
};
Expected expected_size(const char *arg, Unit unit) {
    const char *p = arg;
    if (*p == '-' || *p == '+') p++;
    const char *digits = p;
    while (*p >= '0' && *p <= '9') p++;
    if (p == digits) return {false, 0};
    int shift = unit == BYTE_LENGTH ? 1 : 0;
    if (*p) {
        const char *units = "kmgt";
        const char *u = strchr(units, *p | 0x20);
        if (!u || !*u || p[1] != '\0') return {false, 0};
        const int letter = static_cast<int>(u - units) + 1;
        shift = unit == BYTE_LENGTH ? letter : letter - 1;
    }
    errno = 0;
    const long long lead = strtoll(arg, nullptr, 10);
    if (errno) return {false, 0};
    if (lead <= 0) return {true, lead};
    __int128 v = lead;
    for (int i = 0; i < shift; i++) v *= 1024;
    const __int128 bytes = unit == BYTE_LENGTH ? v : v * 1024;
    if (bytes > INT64_MAX) return {false, 0};
    return {true, static_cast<long long>(v)};
}

const char *argument;  // of the current input

// An accepted size is the one the table gives; at or below zero, the
// option's own default.
void keeps(long long got, Unit unit, long long at_or_below_zero, const char *what) {
    const Expected e = expected_size(argument, unit);
    require(e.accepted, "a size of another form, or one whose bytes do not fit, is refused");
    require(got == (e.value <= 0 ? at_or_below_zero : e.value), what);
}

struct Reader {
    const char *option;
    void (*check)();
};

const Reader readers[] = {
    {"-s",
     [] {
         require(kilobytes64 > 0, "-s keeps a positive size");
         require(kilobytes64 <= INT64_MAX / 1024, "-s keeps a size whose byte count fits");
         require(s_count == 1 && s_range[0] == kilobytes64, "-s appends its size");
         require(min_file_size == kilobytes64 && max_file_size == kilobytes64, "-s bounds");
         keeps(kilobytes64, KB_SIZE, 512, "-s follows the unit table");
     }},
    {"-r",
     [] {
         require(in(reclen, 1, MAXBUFFERSIZE), "-r keeps a length the buffer holds");
         require(reclen % 1024 == 0, "-r is a whole number of kilobytes");
         require(r_count == 1 && r_range[0] == reclen, "-r appends its length");
         keeps(reclen, BYTE_LENGTH, 4096, "-r follows the unit table");
     }},
    {"-n",
     [] {
         require(minimum_file_size >= 4, "-n keeps at least 4 KB");
         const Expected e = expected_size(argument, KB_SIZE);
         require(e.accepted, "-n refuses other forms");
         require(minimum_file_size == (e.value < 4 ? 4 : e.value), "-n follows the unit table");
     }},
    {"-g",
     [] {
         require(maximum_file_size >= 4, "-g keeps at least 4 KB");
         const Expected e = expected_size(argument, KB_SIZE);
         require(e.accepted, "-g refuses other forms");
         require(maximum_file_size == (e.value < 4 ? 4 : e.value), "-g follows the unit table");
     }},
    {"-y",
     [] {
         require(min_rec_size > 0, "-y keeps a positive length");
         keeps(min_rec_size, BYTE_LENGTH, 4096, "-y follows the unit table");
     }},
    {"-q",
     [] {
         require(in(max_rec_size, 1, MAXBUFFERSIZE), "-q keeps a length the buffer holds");
         keeps(max_rec_size, BYTE_LENGTH, MAXBUFFERSIZE, "-q follows the unit table");
     }},
    {"-j", [] { require(stride >= 0, "-j keeps a stride of at least 0"); }},
    {"-S", [] { require(cache_size != 0, "-S keeps a cache size"); }},
    {"-L", [] { require(cache_line_size != 0, "-L keeps a line size"); }},
    {"-i", [] { require(one_test_selected(), "-i selects one test of 0 to 8"); }},
    {"-t",
     [] {
         require(in(num_child, 1, MAXSTREAMS) && mint == num_child && maxt == num_child, "-t keeps 1 to 256 streams");
     }},
    {"-l", [] { require(in(mint, 1, MAXSTREAMS) && num_child == mint, "-l keeps 1 to 256 streams"); }},
    {"-u", [] { require(in(maxt, 1, MAXSTREAMS), "-u keeps 1 to 256 streams"); }},
    {"-d", [] { require(delay_start >= 0, "-d keeps a delay of at least 0"); }},
    {"-k", [] { require(depth >= 0, "-k keeps a depth of at least 0"); }},
    {"-H", [] { require(depth >= 0, "-H keeps a depth of at least 0"); }},
    {"-J", [] { require(compute_time >= 0.0f, "-J keeps a compute time of at least 0"); }},
    {"-V", [] { require(pattern != 0 && pattern == (pattern & 0xFF) * 0x01010101u, "-V repeats one byte"); }},
    {"-+x", [] { require(multiplier >= 2, "-+x keeps a multiplier of at least 2"); }},
    {"-+p", [] { require(in(pct_read, 1, 100), "-+p keeps 1 to 100 percent"); }},
    {"-+q", [] { require(rest_val >= 0 && restf == 1, "-+q keeps a pause of at least 0"); }},
    {"-+K", [] { require(Kplus_readers >= 1, "-+K keeps at least one reader"); }},
    {"-+w", [] { require(in(dedup, 0, 100), "-+w keeps 0 to 100 percent"); }},
    {"-+y", [] { require(in(dedup_interior, 0, 100), "-+y keeps 0 to 100 percent"); }},
    {"-+C", [] { require(in(dedup_compress, 0, 100), "-+C keeps 0 to 100 percent"); }},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const Reader &r = readers[data[0] % (sizeof readers / sizeof readers[0])];
    std::vector<std::string> words{r.option, std::string(reinterpret_cast<const char *>(data + 1), size - 1)};
    argument = words[1].c_str();  // as the parser sees it: up to the first NUL
    const fuzz::Outcome out = fuzz::parse(words);
    // A value the option refuses ends the program with its message; one it
    // accepts must be usable.
    if (!out.ended) r.check();
    return 0;
}
