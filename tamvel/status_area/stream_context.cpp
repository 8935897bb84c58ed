// Which stream the calling thread runs, for the failures of the shared
// routines that end the program.
#include "tamvel/status_area/stream_context.h"

#include "tamvel/ground/config.h"
#include "tamvel/ground/hooks.h"

namespace {

// Set by each stream for its own thread; never read by another one.
thread_local const stream_context *current_stream = nullptr;

}  // namespace

void set_current_stream(const stream_context *ctx) { current_stream = ctx; }

void stream_exit(int code) {
    if (use_thread && current_stream) stream_failed(current_stream->index, code);
    exit(code);
}
