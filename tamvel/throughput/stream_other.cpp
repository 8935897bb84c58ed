// The mixed workload, which hands each stream to a reader or a writer, and
// the cleanup pass, which removes the stream files.
#include <cstdio>

#include "tamvel/cluster/cluster.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/throughput/stream_frame.h"

int thread_mix_test(long long arg) {
    const long long n = use_thread ? arg : chid;
    bool writer;
    if (pct_read != 0)
        writer = n >= num_child * pct_read / 100;  // the first streams read
    else if (Kplus_flag)
        writer = n + 1 > Kplus_readers;
    else
        writer = n % 2 == 1;
    if (writer) {
        if (cdebug || mdebug) printf("Mix write %d\n", 1);
        return seq_mix ? thread_write_test(arg) : thread_ranwrite_test(arg);
    }
    if (cdebug || mdebug) printf("Mix read %d\n", 0);
    return seq_mix ? thread_read_test(arg) : thread_ranread_test(arg);
}

int thread_cleanup_test(long long arg) {
    stream_context ctx;
    begin_stream(ctx, arg, false, true);
    if (!no_unlink) remove_test_file(ctx.name);
    ready_and_go(ctx, false, false);
    set_stop();
    if (cluster_client()) {
        send_stop();
        const child_status *s = slot(ctx.index);
        tell_master_stats(12, chid, s->throughput, s->actual, s->cputime, s->walltime, stop_value(), 0);
    }
    slot_idle(ctx);
    return end_stream(ctx);
}
