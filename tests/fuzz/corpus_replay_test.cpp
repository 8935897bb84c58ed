// Replays a fuzz target's corpus (its seeds and the inputs that once broke
// it) as an ordinary test, so the normal and sanitizer builds run them too.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(FuzzCorpus, EveryInputIsHandled) {
    std::vector<std::string> names;
    DIR *d = opendir(FUZZ_CORPUS_DIR);
    ASSERT_NE(d, nullptr) << FUZZ_CORPUS_DIR;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    for (const auto &n : names) {
        SCOPED_TRACE(n);
        const std::string in = testsupport::read_file(std::string(FUZZ_CORPUS_DIR) + "/" + n);
        // A broken promise or a sanitizer finding aborts the whole program.
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(in.data()), in.size()), 0);
    }
}
