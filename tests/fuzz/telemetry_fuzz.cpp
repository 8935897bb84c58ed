// The telemetry file readers on a fuzzed file: the version check, both size
// scans and the entries as the tests take them, each run on its own so a
// file one of them refuses still reaches the others.
//
// Input: the whole file. It lives in memory (a memfd), reached by a path as
// the readers open it.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "tamvel/ground/config.h"
#include "tamvel/test_data/test_data.h"
#include "tests/fuzz/fuzz_support.h"

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = fuzz::as_file(data, size);
    fuzz::fresh_state();
    snprintf(read_traj_filename, sizeof read_traj_filename, "%s", path);
    snprintf(write_traj_filename, sizeof write_traj_filename, "%s", path);
    r_traj_flag = w_traj_flag = 1;

    fuzz::guarded([] { traj_vers(); });
    require(r_traj_items >= 0 && r_traj_items == w_traj_items, "both versions read the same line");

    const fuzz::Outcome r = fuzz::guarded([] { r_traj_size(); });
    const fuzz::Outcome w = fuzz::guarded([] { w_traj_size(); });
    if (!r.ended) require(r_traj_fsize >= 0 && r_traj_ops >= 0, "read scan sizes");
    if (!w.ended) require(w_traj_fsize >= 0 && w_traj_ops >= 0, "write scan sizes");
    if (!r.ended && !w.ended) require(r_traj_fsize == w_traj_fsize && r_traj_ops == w_traj_ops, "both scans agree");

    // The entries: each call takes at least one byte, so the early end
    // comes within size + 1 calls.
    compute_time = 0.25f;
    FILE *stream = nullptr;
    fuzz::guarded([&] { stream = open_r_traj(); });
    if (!stream) return 0;
    long long size_var = 4096;
    for (long long n = 0; n <= static_cast<long long>(size) + 1; n++) {
        long long offset = -1;
        float delay = -1.0f;
        const fuzz::Outcome e = fuzz::guarded([&] { offset = get_traj(stream, &size_var, &delay, 1); });
        if (e.ended) break;
        require(offset >= 0 && size_var >= 0 && size_var <= MAXBUFFERSIZE, "an entry the record buffer can hold");
        require(std::isfinite(delay), "a finite compute time");
    }
    return 0;
}
