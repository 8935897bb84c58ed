/*
 * Starts and stops Slurm's daemons through SLURM_HOSTS_SCRIPT. The state directory belongs to the
 * NetnsHosts object, which must therefore outlive this one.
 */
#include "tests/support/slurm_hosts.h"

namespace testsupport {

SlurmDaemons::SlurmDaemons(const NetnsHosts &hosts, const std::string &proctrack) : state_(hosts.state()) {
    RunResult r = run(SLURM_HOSTS_SCRIPT, {"up", state_, proctrack}, "/", 60);
    // A status of 77 means skipped, and leaves ok_ false as well.
    skipped_ = r.status == 77;
    ok_ = r.status == 0;
    why_ = r.out + r.err;
}

// Runs down even when up did not succeed.
SlurmDaemons::~SlurmDaemons() { run(SLURM_HOSTS_SCRIPT, {"down", state_}, "/", 60); }

RunResult SlurmDaemons::on(const std::string &host, const std::vector<std::string> &command,
                           const std::vector<std::string> &env, int timeout_s) const {
    std::vector<std::string> args = {"exec", state_, host};
    args.insert(args.end(), command.begin(), command.end());
    return run(SLURM_HOSTS_SCRIPT, args, "/", timeout_s, env);
}

}  // namespace testsupport
