// Stand-in stream workers until the real ones are in place.
#include <cstdio>
#include <cstdlib>

#include "tamvel/throughput/throughput.h"

namespace {
// Each phase's worker ends up here, where the stream is reported to stream_failed with
// EXIT_NOT_AVAILABLE and no record is moved. The function has no return statement of its own, so
// it relies on stream_failed not coming back to it.
int standin(long long index) { stream_failed(index, EXIT_NOT_AVAILABLE); }
}  // namespace

int thread_write_test(long long index) { return standin(index); }
int thread_rwrite_test(long long index) { return standin(index); }
int thread_read_test(long long index) { return standin(index); }
int thread_rread_test(long long index) { return standin(index); }
int thread_reverse_read_test(long long index) { return standin(index); }
int thread_stride_read_test(long long index) { return standin(index); }
int thread_ranread_test(long long index) { return standin(index); }
int thread_ranwrite_test(long long index) { return standin(index); }
int thread_mix_test(long long index) { return standin(index); }
int thread_cleanup_test(long long index) { return standin(index); }
