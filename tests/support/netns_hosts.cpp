/*
 * Makes test hosts and runs programs on them by calling the script at NETNS_HOSTS_SCRIPT through
 * bash, once per action. The constructor runs its up action, the destructor down, and exec enters
 * one host; the state directory path passed each time ties the calls together. Address and
 * namespace lookups only read the netns file there.
 */
#include "tests/support/netns_hosts.h"

#include <unistd.h>

#include <sstream>

namespace testsupport {

namespace {

constexpr int SKIP = 77;

RunResult script(const std::vector<std::string> &args, int timeout_s = 120) {
    std::vector<std::string> all = {NETNS_HOSTS_SCRIPT};
    all.insert(all.end(), args.begin(), args.end());
    return run("/bin/bash", all, "/", timeout_s);
}

}  // namespace

// state_ is built from dir_, so dir_ must stay declared before it.
NetnsHosts::NetnsHosts(const std::vector<std::string> &hosts) : state_(dir_.file("hosts")) {
    std::vector<std::string> args = {"up", state_, std::to_string(getpid())};
    args.insert(args.end(), hosts.begin(), hosts.end());
    RunResult r = script(args);
    if (r.status == 0) {
        ready_ = true;
        return;
    }
    skipped_ = r.status == SKIP;
    why_ = r.out + r.err;
    while (!why_.empty() && why_.back() == '\n') why_.pop_back();
    if (why_.empty()) why_ = "netns_hosts.sh up ended with " + std::to_string(r.status);
}

// Runs also after a failed or skipped up. dir_ is destroyed after this body, so the script still
// finds its state.
NetnsHosts::~NetnsHosts() { script({"down", state_}); }

// An unknown host and a missing netns file both give an empty string.
std::string NetnsHosts::address(const std::string &host) const {
    std::istringstream in(read_file(state_ + "/netns"));
    std::string h, ns, addr;
    while (in >> h >> ns >> addr)
        if (h == host) return addr;
    return "";
}

std::vector<std::string> NetnsHosts::namespaces() const {
    std::vector<std::string> names;
    std::istringstream in(read_file(state_ + "/netns"));
    std::string h, ns, addr;
    while (in >> h >> ns >> addr) names.push_back(ns);
    return names;
}

RunResult NetnsHosts::exec(const std::string &host, const std::string &program, const std::vector<std::string> &args,
                           int timeout_s, const std::vector<std::string> &env) const {
    std::vector<std::string> all = {NETNS_HOSTS_SCRIPT, "exec", state_, host};
    // Going through env sets the entries for the program inside the host, not for the script.
    if (!env.empty()) {
        all.push_back("env");
        all.insert(all.end(), env.begin(), env.end());
    }
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return run("/bin/bash", all, "/", timeout_s);
}

// The status is the command's own, or 255 when ssh itself fails.
RunResult NetnsHosts::ssh(const std::string &from, const std::string &to, const std::string &command,
                          int timeout_s) const {
    return exec(from, "ssh", {"-F", ssh_config(), "-n", to, command}, timeout_s);
}

}  // namespace testsupport
