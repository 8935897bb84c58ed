// Slurm's daemons on the namespace test hosts (made by slurm_hosts.sh):
// slurmctld on the first host, a slurmd on each other host and one munged,
// for as long as the object lives; each is ended by its process id.
#pragma once

#include <string>
#include <vector>

#include "tests/support/netns_hosts.h"
#include "tests/support/run_program.h"

namespace testsupport {

class SlurmDaemons {
  public:
    // proctrack: "cgroup" or "pgid".
    SlurmDaemons(const NetnsHosts &hosts, const std::string &proctrack);
    ~SlurmDaemons();
    SlurmDaemons(const SlurmDaemons &) = delete;
    SlurmDaemons &operator=(const SlurmDaemons &) = delete;

    bool ok() const { return ok_; }
    // Slurm cannot run here (not root, a daemon not installed).
    bool skipped() const { return skipped_; }
    const std::string &why() const { return why_; }
    // A command on host as the daemons see it (its network, host name and
    // /etc/hosts, SLURM_CONF set).
    RunResult on(const std::string &host, const std::vector<std::string> &command,
                 const std::vector<std::string> &env = {}, int timeout_s = 180) const;

  private:
    std::string state_, why_;
    bool ok_ = false, skipped_ = false;
};

}  // namespace testsupport
