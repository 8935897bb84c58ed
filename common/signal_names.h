// The name a results document gives the signal that stopped a run.
#pragma once

namespace fsbench {

// "SIGINT", "SIGTERM", ... as the system names the signal; "unknown" for a
// number that is none.
const char *signal_name(int sig);

}  // namespace fsbench
