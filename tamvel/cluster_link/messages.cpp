// The cluster messages: the fields each one sets, the who-am-I that carries
// the master's settings to a client, and what each receiver makes of a
// decoded record.
#include <cstdio>
#include <cstring>

#include "tamvel/cluster_link/cluster_link.h"
#include "tamvel/measure/clocks.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/status_area/status_area.h"

// Builds the records that master and client exchange and turns received ones back into settings or
// actions. Each make function zeroes its record first, so a field it doesn't set goes out as zero.
// The run's settings live in globals: make_who_am_i copies them into a record on the master, and
// apply_who_am_i checks that record and writes them back on the client. The action functions only
// map a command to what the receiver should do next. A client must apply its who-am-I before a
// neighbour message, because apply_neighbour relies on the chid and num_child it sets.
char client_test_file[200];  // a client's stream file named by the master
// Filled by apply_neighbour and emptied by apply_phase_words, so a new who-am-I drops the path
// left from an earlier run.
char neighbour_file[400];    // shifted reads: the file a client's reads take

namespace {

// A text that does not fit fills its field without a terminator, so the
// encoder refuses it instead of sending a shortened name.
void copy_text(char *dst, size_t size, const char *src) {
    // strnlen stops at size, so the copy can't run past the field. A shorter text keeps at least
    // one zero from the memset as its terminator, while in a 4-byte field "abcd" gives n = 4 and
    // leaves none.
    size_t n = strnlen(src, size);
    memset(dst, 0, size);
    memcpy(dst, src, n);
}

// The parameter is a long long so that a wider field reaches the range test unchanged, instead of
// being narrowed before it is checked.
bool fits8(long long v) { return v >= INT8_MIN && v <= INT8_MAX; }
bool fits32(long long v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

void make_join(master_command &m, const char *master_host, const char *own_host, int port, int async_port,
               long long memory_bytes) {
    memset(&m, 0, sizeof m);
    // child_flag means something different per command: memory bytes here, 1 in a ready message,
    // kilobytes in a progress message.
    m.child_flag = memory_bytes;
    copy_text(m.master_host, sizeof m.master_host, master_host);
    copy_text(m.client_host, sizeof m.client_host, own_host);
    m.child_port = port;
    m.child_async_port = async_port;
    m.command = R_JOIN;
    m.proto_version = proto_version;
}

// Shares R_FLAG_DATA with make_go, which travels the other way. The value in child_flag, 1 for
// ready and 2 for go, tells the two apart.
void make_ready(master_command &m, int client_number, int client_error) {
    memset(&m, 0, sizeof m);
    m.command = R_FLAG_DATA;
    m.proto_version = proto_version;
    m.child_flag = 1;  // ready
    m.client_number = client_number;
    m.client_error = client_error;
}

void make_stats(master_command &m, int testnum, long long client_number, double throughput, double actual,
                double cputime, double walltime, int8_t stop, long long child_flag, int client_error) {
    memset(&m, 0, sizeof m);
    m.client_number = static_cast<int>(client_number);
    m.client_error = client_error;
    m.testnum = testnum;
    // The record holds single-precision floats, so about seven significant digits of each double
    // survive.
    m.throughput = static_cast<float>(throughput);
    m.actual = static_cast<float>(actual);
    m.cputime = static_cast<float>(cputime);
    m.walltime = static_cast<float>(walltime);
    m.stop_value = stop;
    m.child_flag = child_flag;
    m.command = R_STAT_DATA;
    m.proto_version = proto_version;
}

void make_client_stop(master_command &m, long long client_number, int client_error) {
    memset(&m, 0, sizeof m);
    m.command = R_STOP_FLAG;
    m.proto_version = proto_version;
    m.client_number = static_cast<int>(client_number);
    m.client_error = client_error;
}

// Unlike the messages a client sends, this one leaves proto_version at zero. Among the
// client_command builders only make_who_am_i fills it in.
void make_go(client_command &c, int client_number) {
    memset(&c, 0, sizeof c);
    c.command = R_FLAG_DATA;
    c.child_flag = 2;  // go
    c.client_number = client_number;
}

// The client finds this through client_async_action; client_sync_action ignores R_STOP_FLAG.
void make_master_stop(client_command &c, int client_number) {
    memset(&c, 0, sizeof c);
    c.command = R_STOP_FLAG;
    c.stop_value = 1;
    c.client_number = client_number;
}

void make_terminate(client_command &c, int client_number) {
    memset(&c, 0, sizeof c);
    c.command = R_TERMINATE;
    c.client_number = client_number;
}

void make_death(client_command &c, int client_number) {
    memset(&c, 0, sizeof c);
    c.command = R_DEATH;
    c.client_number = client_number;
}

// client_number is the client that receives the message, not the neighbour: apply_neighbour drops
// the record unless it equals its own chid. Only the directory and file name come from the
// neighbour's entry.
void make_neighbour(client_command &c, int client_number, const child_ident &next) {
    memset(&c, 0, sizeof c);
    c.command = R_NEIGHBOUR;
    c.client_number = client_number;
    copy_text(c.work_dir, sizeof c.work_dir, next.work_dir);
    copy_text(c.test_file, sizeof c.test_file, next.test_file);
}

void make_progress(master_command &m, long long client_number, long long kb) {
    memset(&m, 0, sizeof m);
    m.command = R_PROGRESS;
    m.proto_version = proto_version;
    m.client_number = static_cast<int>(client_number);
    m.child_flag = kb;
}

// Builds the path of stream k's file. A named stream uses test_file; otherwise the name is made
// from tfile and k, so k = 3 in /data gives /data/, then tfile, then .DUMMY.3. An absolute name is
// used as it stands and work_dir is ignored.
bool client_stream_path(char *out, size_t size, const char *work_dir, const char *test_file, bool named, int k) {
    char own[NAME_LEN];
    if (named)
        snprintf(own, sizeof own, "%s", test_file);
    else
        snprintf(own, sizeof own, "%s.DUMMY.%d", tfile, k);
    const int n = own[0] == '/' ? snprintf(out, size, "%s", own) : snprintf(out, size, "%s/%s", work_dir, own);
    // snprintf returns the length it wanted to write, so a result equal to size already means the
    // last character was lost. The output is emptied so that a caller can't open a shortened path.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size) out[0] = '\0';
        return false;
    }
    return true;
}

bool apply_neighbour(const client_command &c) {
    // With fewer than two clients the neighbour would be the client itself, and the test also
    // keeps a zero num_child away from the modulo below.
    if (c.command != R_NEIGHBOUR || c.client_number != chid || num_child < 2) return false;
    // The last client wraps to the first: with 4 clients, chid 3 reads the file of stream 0.
    const int k = static_cast<int>((chid + 1) % num_child);
    return client_stream_path(neighbour_file, sizeof neighbour_file, c.work_dir, c.test_file, mfflag && c.test_file[0],
                              k);
}

// Packs the timed run, status interval and shift settings into one comma-separated text that
// apply_phase_words reads back. A 60 second run with a ramp of 5, status every 10 and shifted
// reads gives "timed/60/5,status/10,shift". Settings that are off add no word, so with all of them
// off the text is empty.
void phase_words(char *out, size_t size) {
    // Whole seconds each: the options take nothing finer.
    char timed[64] = "", status[32] = "";
    if (runtime_seconds > 0) snprintf(timed, sizeof timed, "timed/%.0f/%.0f", runtime_seconds, ramp_seconds);
    if (status_interval_s > 0) snprintf(status, sizeof status, "status/%d", status_interval_s);
    const char *words[] = {timed, status, shift_reads ? "shift" : ""};
    size_t n = 0;
    out[0] = '\0';
    for (const char *w : words) {
        // n counts the wanted length, so it can pass size after a cut. Stopping here keeps size -
        // n from wrapping round to a huge value.
        if (!w[0] || n >= size) continue;
        const int put = snprintf(out + n, size - n, "%s%s", n ? "," : "", w);
        if (put > 0) n += static_cast<size_t>(put);
    }
}

void apply_phase_words(const char *words) {
    // Everything is reset first, because a word that is absent means the setting is off; otherwise
    // a value from an earlier run would stay in force.
    runtime_seconds = ramp_seconds = 0.0;
    status_interval_s = 0;
    shift_reads = 0;
    neighbour_file[0] = '\0';
    char text[200];
    // strtok_r writes into the text it splits, so it works on a copy and the received record stays
    // unchanged.
    snprintf(text, sizeof text, "%s", words);
    char *save = nullptr;
    for (char *w = strtok_r(text, ",", &save); w; w = strtok_r(nullptr, ",", &save)) {
        long a = 0, b = 0;
        char tail = 0;
        constexpr long year = 366L * 86400;
        // The trailing %c catches leftovers: "timed/60/5" converts two items and passes,
        // "timed/60/5x" converts three and is refused. Both times are capped at 366 days, or
        // 31622400 seconds. A word that fails its test is skipped without stopping the rest.
        if (sscanf(w, "timed/%ld/%ld%c", &a, &b, &tail) == 2 && a > 0 && a <= year && b >= 0 && b <= year) {
            runtime_seconds = static_cast<double>(a);
            ramp_seconds = static_cast<double>(b);
        } else if (sscanf(w, "status/%ld%c", &a, &tail) == 1 && a >= 1 && a <= 86400) {
            status_interval_s = static_cast<int>(a);
        } else if (strcmp(w, "shift") == 0) {
            shift_reads = 1;
        }
    }
}

// Only the client host, directory, file name, number, testnum, records and length come from the
// arguments; the rest is read from the globals, so they must hold the final options before this is
// called. A setting added here needs its counterpart in apply_who_am_i, and a range check there if
// it is narrowed.
void make_who_am_i(client_command &c, const child_ident &entry, int n, int testnum, long long records,
                   long long length) {
    memset(&c, 0, sizeof c);
    copy_text(c.master_host, sizeof c.master_host, controlling_host_name);
    copy_text(c.client_host, sizeof c.client_host, entry.client_host);
    copy_text(c.work_dir, sizeof c.work_dir, entry.work_dir);
    copy_text(c.test_file, sizeof c.test_file, entry.test_file);
    copy_text(c.write_traj_filename, sizeof c.write_traj_filename, write_traj_filename);
    copy_text(c.read_traj_filename, sizeof c.read_traj_filename, read_traj_filename);
    c.command = R_WHO_AM_I;
    c.client_number = n;
    c.testnum = testnum;
    c.numrecs64 = records;
    c.reclen = length;

    c.oflag = oflag;
    c.mfflag = mfflag;
    c.unbuffered = unbuffered;
    c.noretest = noretest;
    c.jflag = jflag;
    c.async_flag = async_flag;
    c.k_flag = k_flag;
    c.h_flag = h_flag;
    c.mflag = mflag;
    c.pflag = pflag;
    c.stride_flag = stride_flag;
    c.verify = verify;
    c.sverify = sverify;
    c.odsync = odsync;
    c.diag_v = diag_v;
    c.dedup = dedup;
    c.dedup_interior = dedup_interior;
    c.Q_flag = Q_flag;
    c.L_flag = L_flag;
    c.OPS_flag = OPS_flag;
    c.mmapflag = mmapflag;
    c.mmapasflag = mmapasflag;
    c.mmapnsflag = mmapnsflag;
    c.mmapssflag = mmapssflag;
    c.no_copy_flag = no_copy_flag;
    c.include_close = include_close;
    c.include_flush = include_flush;
    c.disrupt_flag = disrupt_flag;
    c.compute_flag = compute_flag;
    c.xflag = xflag;
    c.MS_flag = MS_flag;
    c.mmap_mix = mmap_mix;
    c.Kplus_flag = Kplus_flag;
    c.w_traj_flag = w_traj_flag;
    c.r_traj_flag = r_traj_flag;
    c.direct_flag = direct_flag;
    c.cpuutilflag = cpuutilflag;
    c.seq_mix = seq_mix;
    c.no_unlink = no_unlink;
    c.file_lock = file_lock;
    c.rlocking = rlocking;
    c.Kplus_readers = Kplus_readers;
    c.multiplier = multiplier;
    c.share_file = share_file;
    c.pattern = static_cast<int>(pattern);
    c.proto_version = proto_version;
    c.base_time = base_time;
    c.num_child = static_cast<int>(num_child);
    c.pct_read = pct_read;
    c.restf = restf;
    c.stride = stride;
    c.rest_val = rest_val;
    c.delay = delay;
    c.purge = purge;
    c.fetchon = fetchon;
    c.delay_start = delay_start;
    c.depth = depth;
    c.compute_time = compute_time;
    phase_words(c.spare_text2, sizeof c.spare_text2);
}

// Returns false with no setting changed when the record is refused, since all the checks come
// before the first assignment.
bool apply_who_am_i(const client_command &c) {
    // The number becomes chid, which indexes filearray below.
    if (c.client_number < 0 || c.client_number >= MAXSTREAMS) return false;
    // Every value must fit the setting it goes to before any is set.
    const int bytes[] = {
        c.oflag,        c.mfflag,        c.unbuffered,    c.noretest,     c.jflag,          c.async_flag,
        c.k_flag,       c.h_flag,        c.mflag,         c.pflag,        c.stride_flag,    c.verify,
        c.sverify,      c.odsync,        c.diag_v,        c.dedup,        c.dedup_interior, c.Q_flag,
        c.L_flag,       c.OPS_flag,      c.mmapflag,      c.mmapasflag,   c.mmapnsflag,     c.mmapssflag,
        c.no_copy_flag, c.include_close, c.include_flush, c.disrupt_flag, c.compute_flag,   c.xflag,
        c.MS_flag,      c.mmap_mix,      c.Kplus_flag,    c.w_traj_flag,  c.r_traj_flag,    c.cpuutilflag,
        c.seq_mix,      c.no_unlink,     c.file_lock,     c.rlocking,     c.share_file,     c.restf};
    for (int v : bytes)
        if (!fits8(v)) return false;
    if (!fits8(c.purge) || !fits32(c.rest_val)) return false;
    // A name that fills its whole field has no terminator, as copy_text leaves one that is too
    // long, and the %s copies below would read past it.
    if (strnlen(c.write_traj_filename, sizeof c.write_traj_filename) >= sizeof c.write_traj_filename ||
        strnlen(c.read_traj_filename, sizeof c.read_traj_filename) >= sizeof c.read_traj_filename ||
        strnlen(c.test_file, sizeof c.test_file) >= sizeof c.test_file)
        return false;

    snprintf(write_traj_filename, sizeof write_traj_filename, "%s", c.write_traj_filename);
    snprintf(read_traj_filename, sizeof read_traj_filename, "%s", c.read_traj_filename);
    numrecs64 = c.numrecs64;
    reclen = c.reclen;
    chid = c.client_number;

    oflag = static_cast<flag8>(c.oflag);
    mfflag = static_cast<flag8>(c.mfflag);
    unbuffered = static_cast<flag8>(c.unbuffered);
    noretest = static_cast<flag8>(c.noretest);
    jflag = static_cast<flag8>(c.jflag);
    async_flag = static_cast<flag8>(c.async_flag);
    k_flag = static_cast<flag8>(c.k_flag);
    h_flag = static_cast<flag8>(c.h_flag);
    mflag = static_cast<flag8>(c.mflag);
    pflag = static_cast<flag8>(c.pflag);
    stride_flag = static_cast<flag8>(c.stride_flag);
    verify = static_cast<flag8>(c.verify);
    odsync = static_cast<flag8>(c.odsync);
    diag_v = static_cast<flag8>(c.diag_v);
    // diag_v switches sverify off, whatever the master sent. The line has to follow the assignment
    // of diag_v, or it would test the previous value.
    sverify = diag_v ? 0 : static_cast<int8_t>(c.sverify);
    dedup = static_cast<int8_t>(c.dedup);
    dedup_interior = static_cast<int8_t>(c.dedup_interior);
    Q_flag = static_cast<flag8>(c.Q_flag);
    L_flag = static_cast<flag8>(c.L_flag);
    OPS_flag = static_cast<flag8>(c.OPS_flag);
    mmapflag = static_cast<flag8>(c.mmapflag);
    mmapasflag = static_cast<flag8>(c.mmapasflag);
    mmapnsflag = static_cast<flag8>(c.mmapnsflag);
    mmapssflag = static_cast<flag8>(c.mmapssflag);
    no_copy_flag = static_cast<flag8>(c.no_copy_flag);
    include_close = static_cast<flag8>(c.include_close);
    include_flush = static_cast<flag8>(c.include_flush);
    disrupt_flag = static_cast<flag8>(c.disrupt_flag);
    compute_flag = static_cast<flag8>(c.compute_flag);
    xflag = static_cast<flag8>(c.xflag);
    MS_flag = static_cast<flag8>(c.MS_flag);
    mmap_mix = static_cast<flag8>(c.mmap_mix);
    Kplus_flag = static_cast<flag8>(c.Kplus_flag);
    w_traj_flag = static_cast<flag8>(c.w_traj_flag);
    r_traj_flag = static_cast<flag8>(c.r_traj_flag);
    direct_flag = c.direct_flag;
    cpuutilflag = static_cast<flag8>(c.cpuutilflag);
    seq_mix = static_cast<flag8>(c.seq_mix);
    no_unlink = static_cast<flag8>(c.no_unlink);
    file_lock = static_cast<flag8>(c.file_lock);
    rlocking = static_cast<flag8>(c.rlocking);
    Kplus_readers = c.Kplus_readers;
    multiplier = c.multiplier;
    share_file = static_cast<flag8>(c.share_file);
    // The pattern travels as a signed int, and the cast back restores large values: a received -1
    // becomes 4294967295.
    pattern = static_cast<uint32_t>(c.pattern);
    base_time = c.base_time;
    num_child = c.num_child;
    pct_read = c.pct_read;
    restf = static_cast<flag8>(c.restf);
    stride = c.stride;
    rest_val = static_cast<int>(c.rest_val);
    delay = c.delay;
    purge = static_cast<flag8>(c.purge);
    fetchon = c.fetchon;
    delay_start = c.delay_start;
    depth = c.depth;
    compute_time = c.compute_time;
    // This also clears neighbour_file, so a neighbour message applied before the who-am-I would be
    // lost.
    apply_phase_words(c.spare_text2);
    if (mfflag) {
        snprintf(client_test_file, sizeof client_test_file, "%s", c.test_file);
        // filearray keeps a pointer, so it is given the global buffer, which outlives the record
        // c.
        filearray[chid] = client_test_file;
    }
    return true;
}

// Client numbers run from 0 to clients - 1, so with 4 clients a record from number 4 is ignored. A
// join falls to the default and is ignored too.
MasterAction master_listen_action(const master_command &m, long long clients) {
    if (m.client_number < 0 || m.client_number >= clients) return MASTER_IGNORE;
    switch (m.command) {
        case R_STAT_DATA: return MASTER_STATS;
        case R_FLAG_DATA: return MASTER_FLAG;
        case R_STOP_FLAG: return MASTER_STOP;
        case R_PROGRESS: return MASTER_PROGRESS;
        default: return MASTER_IGNORE;
    }
}

// Covers the commands that start or end a client's work. A neighbour message yields CLIENT_IGNORE
// here; apply_neighbour tests for that command itself.
ClientAction client_sync_action(const client_command &c) {
    switch (c.command) {
        case R_TERMINATE:
        case R_DEATH: return CLIENT_END;
        case R_WHO_AM_I: return CLIENT_WHO_AM_I;
        case R_FLAG_DATA: return CLIENT_GO;
        default: return CLIENT_IGNORE;
    }
}

// Only stopping and ending count here; a go or a who-am-I gives CLIENT_IGNORE.
ClientAction client_async_action(const client_command &c) {
    switch (c.command) {
        case R_STOP_FLAG: return CLIENT_STOP;
        case R_TERMINATE:
        case R_DEATH: return CLIENT_END;
        default: return CLIENT_IGNORE;
    }
}

// Returns true on a mismatch, after printing the warning; what happens to the client is left to
// the caller. The host name identifies it because make_join sets no client number.
bool warn_join_version(const master_command &m, const char *client_host) {
    if (m.proto_version == proto_version) return false;
    printf("Client > %s < is not running the same version of Tamvel !!\n", client_host);
    return true;
}

bool warn_listen_version(const master_command &m) {
    if (m.proto_version == proto_version) return false;
    printf("Client # %d is not running the same version of Tamvel !\n", m.client_number);
    return true;
}

// client_error is read as an errno value, with zero meaning no error and printing nothing.
void report_client_error(const master_command &m) {
    if (m.client_error) printf("\nClient # %d reporting an error %s !\n", m.client_number, strerror(m.client_error));
}
