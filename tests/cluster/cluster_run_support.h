// Helpers of the whole-run cluster tests: a program copy of the test's own,
// so its processes can be told from any other, and bounded polling.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace clustertest {

// Copies the built tamvel into dir; returns the copy's path.
std::string copy_program(const std::string &dir);
// The processes running program (their first word), and, when cwd is
// given, working in it.
std::vector<pid_t> client_pids(const std::string &program, const std::string &cwd = "");
// Polls ready every 50 ms for up to seconds; whether it became true.
bool wait_until(double seconds, const std::function<bool()> &ready);
int count_in(const std::string &text, const std::string &what);
// The names in dir (none when it does not exist).
std::vector<std::string> entries(const std::string &dir);

}  // namespace clustertest
