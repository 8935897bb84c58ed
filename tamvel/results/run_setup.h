// What a results document says of the run before its first test: the
// machine, the test directory, the settings and the files under test, and
// the warning when those files fit in the page cache.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

struct run_setup {
    nlohmann::json system, test_directory, settings, files;
    long long planned_file_bytes = 0;  // largest file of the run, as planned
    long long planned_files = 1;       // files under test at once
};
// From the settings as the run will use them.
run_setup gather_run_setup();
// On standard error (unless --quiet-warnings, -I or -+U): the files under
// test fit in the available memory, so reads measure the page cache.
void warn_page_cache(long long available_bytes, long long planned_file_bytes, long long planned_files);

// The unit of the rates: us/op with -N, ops/s with -O, KB/s otherwise.
const char *rate_unit();
// "3.311" of "Version $Revision: 3.311 $"; empty when there is no such word.
std::string version_number(const std::string &v);
