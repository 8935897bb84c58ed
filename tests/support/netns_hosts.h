// Test hosts in network namespaces, each with its own address, host name
// and OpenSSH server (made by netns_hosts.sh), for tests that need real
// hosts over ssh. Everything is removed when the object goes away, and by
// a watcher process if the test dies first.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace testsupport {

class NetnsHosts {
  public:
    // The first host is where a test runs its master.
    explicit NetnsHosts(const std::vector<std::string> &hosts);
    ~NetnsHosts();
    NetnsHosts(const NetnsHosts &) = delete;
    NetnsHosts &operator=(const NetnsHosts &) = delete;

    bool ready() const { return ready_; }
    // Why the hosts could not be made: skipped (not root, a tool missing)
    // or failed.
    bool skipped() const { return skipped_; }
    const std::string &why() const { return why_; }

    // An ssh configuration with the test's key and known hosts: RSH for a
    // test is "ssh -F " + ssh_config().
    std::string ssh_config() const { return state_ + "/ssh_config"; }
    // The state directory of the hosts (for helpers that build on them).
    const std::string &state() const { return state_; }
    std::string address(const std::string &host) const;
    // Names of the namespaces, one per host, in order.
    std::vector<std::string> namespaces() const;

    // Runs program with args in host's namespace under its host name.
    RunResult exec(const std::string &host, const std::string &program, const std::vector<std::string> &args,
                   int timeout_s = 120, const std::vector<std::string> &env = {}) const;
    // Runs command on to through ssh from host from.
    RunResult ssh(const std::string &from, const std::string &to, const std::string &command, int timeout_s = 60) const;

  private:
    ScratchDir dir_;
    std::string state_;
    bool ready_ = false;
    bool skipped_ = false;
    std::string why_;
};

}  // namespace testsupport
