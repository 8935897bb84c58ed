// The cluster record decoders on fuzzed bytes, as each receiver reads them:
// a refused record leaves nothing behind, and an accepted one encodes again
// and decodes to the same values.
//
// Input: the bytes a peer sent. The decoders see them at their own length
// and also cut or padded to each record's size, so the fields are reached.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"
#include "tests/fuzz/fuzz_support.h"

using fuzz::require;

namespace {

// Looks at every byte, padding included, so a record passes only if it was cleared as a whole and
// not field by field.
bool zero(const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

// The allowance is absolute for small figures and relative for large ones: at 1000 it is about
// 0.001. Two NaNs or two equal infinities compare as not near, so an accepted record has to hold
// finite figures.
bool near(float a, float b) { return std::fabs(a - b) <= 1e-6f + std::fabs(a) * 1e-6f; }

using MasterDecoder = bool (*)(const char *, size_t, master_command &);
using ClientDecoder = bool (*)(const char *, size_t, client_command &);

void master_side(MasterDecoder decode, const std::string &wire) {
    master_command m;
    // The filler makes the zero check mean something: a decoder that refuses without touching the
    // record would leave 0x5a bytes and fail.
    memset(&m, 0x5a, sizeof m);
    if (!decode(wire.data(), wire.size(), m)) {
        require(zero(&m, sizeof m), "a refused record leaves a zero record");
        return;
    }
    require(wire.size() == MASTER_RECORD_SIZE, "only a whole record is accepted");
    require(strnlen(m.master_host, sizeof m.master_host) < sizeof m.master_host &&
                strnlen(m.client_host, sizeof m.client_host) < sizeof m.client_host,
            "decoded texts are terminated");
    master_neutral_command again;
    // A null return is success. The round trip compares decoded values, not wire bytes, so the
    // input may differ from its re-encoding in bytes the decoder does not keep.
    require(encode_master_command(m, again) == nullptr, "a decoded record encodes again");
    master_command back;
    require(decode(reinterpret_cast<const char *>(&again), sizeof again, back), "a re-encoded record decodes");
    require(back.command == m.command && back.client_number == m.client_number && back.client_error == m.client_error &&
                back.child_port == m.child_port && back.child_async_port == m.child_async_port &&
                back.proto_version == m.proto_version && back.stop_value == m.stop_value &&
                back.child_flag == m.child_flag,
            "whole numbers survive a round trip");
    require(near(back.throughput, m.throughput) && near(back.actual, m.actual) && near(back.cputime, m.cputime) &&
                near(back.walltime, m.walltime),
            "figures survive a round trip");
    // The result is dropped. The call is here so that the choice of action also runs on whatever
    // values an accepted record can hold.
    master_listen_action(m, 256);
}

void client_side(ClientDecoder decode, const std::string &wire) {
    client_command c;
    memset(&c, 0x5a, sizeof c);
    if (!decode(wire.data(), wire.size(), c)) {
        require(zero(&c, sizeof c), "a refused record leaves a zero record");
        return;
    }
    require(wire.size() == CLIENT_RECORD_SIZE, "only a whole record is accepted");
    for (const char *t : {c.work_dir, c.test_file, c.write_traj_filename, c.read_traj_filename})
        require(strnlen(t, 200) < 100, "decoded texts fit their field");
    client_neutral_command again;
    require(encode_client_command(c, again) == nullptr, "a decoded record encodes again");
    client_command back;
    require(decode(reinterpret_cast<const char *>(&again), sizeof again, back), "a re-encoded record decodes");
    require(strcmp(back.work_dir, c.work_dir) == 0 && strcmp(back.test_file, c.test_file) == 0 &&
                back.command == c.command && back.client_number == c.client_number && back.testnum == c.testnum &&
                back.stop_value == c.stop_value && back.numrecs64 == c.numrecs64 && back.reclen == c.reclen &&
                back.stride == c.stride && back.delay_start == c.delay_start,
            "the record survives a round trip");
    require(near(back.compute_time, c.compute_time), "compute time survives a round trip");
    client_sync_action(c);
    client_async_action(c);
    // The other two decoders stop here, since only a who-am-I record carries settings to apply.
    if (decode != decode_who_am_i) return;
    // The client takes the settings only when every one fits.
    fuzz::fresh_state();
    // Read after fresh_state(), so it is the default and not what the last accepted record left.
    // The 1024 expected of reclen below rests on the same reset.
    const int8_t sverify_before = sverify;
    const bool applied = apply_who_am_i(c);
    // This holds one way only: a record with a stream number in range may still be refused for
    // another reason. The filearray lookup at the end relies on it to keep its index within
    // bounds.
    if (c.client_number < 0 || c.client_number >= MAXSTREAMS) require(!applied, "no such stream");
    if (!applied) {
        require(sverify == sverify_before && reclen == 1024, "a refused who-am-I changes nothing");
        return;
    }
    require(reclen == c.reclen && numrecs64 == c.numrecs64, "the sizes are taken");
    require(!diag_v || sverify == 0, "diagnostic mode verifies nothing");
    require(!mfflag || strcmp(filearray[c.client_number], c.test_file) == 0, "the stream file is the one named");
}

// With the run's token set, a record passes its check only when its token
// field holds the token and nothing else.
void token_checks(const std::string &master, const std::string &client) {
    snprintf(cluster_token, sizeof cluster_token, "%s", "0123456789abcdef0123456789abcdef");
    // Builds the whole field as it should look, the token followed by zeros, and compares the full
    // width, so a right token with stray bytes after it does not match. A field wider than the
    // 100-byte buffer counts as no match, which keeps memcmp inside it.
    auto exactly = [](const char *field, size_t width) {
        char want[100] = {};
        memcpy(want, cluster_token, CLUSTER_TOKEN_LEN);
        return width <= sizeof want && memcmp(field, want, width) == 0;
    };
    // The field is found by its offset in the wire layout, as the check runs on raw bytes before
    // any decoding. The equality below works both ways: the check must accept the exact token and
    // refuse everything else.
    const char *mf = master.data() + offsetof(master_neutral_command, client_host);
    require(master_record_token_ok(master.data()) == exactly(mf, sizeof(master_neutral_command::client_host)),
            "the client's record passes with the token alone");
    const char *cf = client.data() + offsetof(client_neutral_command, spare_text1);
    require(client_record_token_ok(client.data()) == exactly(cf, sizeof(client_neutral_command::spare_text1)),
            "the master's record passes with the token alone");
    // Cleared again because the token is a global, and the decoders that run next are meant to see
    // none.
    cluster_token[0] = '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string raw(reinterpret_cast<const char *>(data), size);
    std::string master = raw, client = raw;
    // A short input keeps its bytes and is filled up with zeros; a long one loses its tail. Ten
    // bytes become those ten and then zeros up to the record size.
    master.resize(MASTER_RECORD_SIZE, '\0');
    client.resize(CLIENT_RECORD_SIZE, '\0');
    // Only the resized copies go in, because the token checks take a bare pointer with no length
    // and read at fixed offsets.
    token_checks(master, client);
    for (MasterDecoder d : {decode_join, decode_barrier_ready, decode_master_listen}) {
        // The raw bytes try the length check, and the resized copy gets past it to the fields.
        master_side(d, raw);
        master_side(d, master);
    }
    for (ClientDecoder d : {decode_who_am_i, decode_go, decode_client_listen}) {
        client_side(d, raw);
        client_side(d, client);
    }
    return 0;
}
