// Cluster test helpers: running a routine that may end the process in a
// forked child, and giving a test a network of its own.
#pragma once

#include <functional>
#include <string>

namespace clustertest {

struct ChildResult {
    int status = -1;  // exit code, or 128 + signal number
    std::string out;  // what the child printed on standard output
    std::string err;  // and on standard error
};

// Runs body in a forked child; the child exits with 0 when body returns.
ChildResult in_child(const std::function<void()> &body, int timeout_s = 60);

// Moves this process into a new network namespace with only loopback up,
// so the fixed cluster ports are free and no packet leaves it. False (with
// the reason in why) when the system does not allow it.
bool private_network(std::string &why);

}  // namespace clustertest
