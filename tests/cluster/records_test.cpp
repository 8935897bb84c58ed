// Both cluster records on the wire: every field at its offset, the fields
// each message sets and each receiver reads, and records that must be
// refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/run_control/driver.h"
#include "tamvel/status_area/status_area.h"

namespace {

// The width includes the terminating zero, so a field 2 wide holds one character and a field 20
// wide holds 19.
struct Place {
    int offset, width;
    const char *zero;  // what an unset field carries: "" for a text
};

// The layouts, written out independently of the structures.
const Place master_places[] = {
    {0, 100, ""},          {100, 100, ""},        {200, 20, "0"},        {220, 20, "0"},        {240, 4, "0"},
    {244, 20, "0"},        {264, 20, "0"},        {284, 20, "0"},        {304, 20, "0"},        {324, 20, "0"},
    {344, 80, "0.000000"}, {424, 80, "0.000000"}, {504, 80, "0.000000"}, {584, 80, "0.000000"}, {664, 80, "0"},
};

// Runs of equal fields are written as loops. For example, 40 to 740 in steps of 100 gives seven
// texts, and 740 to 772 in steps of 2 gives sixteen one-digit flags. The last field starts at 1476
// and is 80 wide, which ends the record at 1556.
std::vector<Place> client_places() {
    std::vector<Place> p = {{0, 40, ""}};
    for (int off = 40; off < 740; off += 100) p.push_back({off, 100, ""});
    for (int off = 740; off < 772; off += 2) p.push_back({off, 2, "0"});
    p.push_back({772, 4, "0"});
    p.push_back({776, 8, "0"});
    for (int off = 784; off < 828; off += 2) p.push_back({off, 2, "0"});
    for (int off = 828; off < 918; off += 10) p.push_back({off, 10, "0"});
    for (int off = 918; off < 1078; off += 20) p.push_back({off, 20, "0"});
    p.push_back({1078, 6, "0"});
    for (int off = 1084; off < 1096; off += 4) p.push_back({off, 4, "0"});
    p.push_back({1096, 20, "0"});
    p.push_back({1116, 40, "0"});
    for (int off = 1156; off < 1476; off += 80) p.push_back({off, 80, "0"});
    p.push_back({1476, 80, "0.000000"});
    return p;
}

// The wire image of a record that sets nothing, with some fields replaced.
std::string image(const std::vector<Place> &places, int size,
                  const std::vector<std::pair<int, std::string>> &set = {}) {
    // Starting from zeros means the bytes behind each text are compared too, so an encoder that
    // left old bytes there would fail.
    std::string w(size, '\0');
    for (const Place &p : places) {
        std::string text = p.zero;
        // A replacement is matched by the exact start of a field. An offset that is not in the
        // table is silently ignored, so a mistyped one shows up only as a mismatch in the calling
        // test.
        for (auto &[off, t] : set)
            if (off == p.offset) text = t;
        // Writes without the terminating zero, which is already there from the fill. The text must
        // be shorter than the field's width.
        w.replace(p.offset, text.size(), text);
    }
    return w;
}

// The encoder returns nullptr on success and otherwise the name of the field it refused. A refusal
// here is reported as a failure, but the bytes are still returned and the test goes on.
std::string wire_of(const client_command &c) {
    client_neutral_command w;
    EXPECT_EQ(encode_client_command(c, w), nullptr);
    return std::string(reinterpret_cast<char *>(&w), sizeof w);
}

std::string wire_of(const master_command &m) {
    master_neutral_command w;
    EXPECT_EQ(encode_master_command(m, w), nullptr);
    return std::string(reinterpret_cast<char *>(&w), sizeof w);
}

// Checks the tables themselves, since the other layout tests rest on them. Each field must start
// where the one before it ended, so a gap, an overlap or a wrong order fails. The master's last
// field gives 664 + 80 = 744, the whole record.
TEST(Layout, PlacesCoverEveryByteOnce) {
    for (auto [places, size] : {std::pair{std::vector<Place>(std::begin(master_places), std::end(master_places)), 744},
                                std::pair{client_places(), 1556}}) {
        int next = 0;
        for (const Place &p : places) {
            EXPECT_EQ(p.offset, next);
            next = p.offset + p.width;
        }
        EXPECT_EQ(next, size);
    }
}

TEST(Layout, EmptyClientRecordAndTheGivenFields) {
    client_command c{};
    // A record with nothing set is not all zero bytes: number fields carry the text 0 and float
    // fields 0.000000.
    EXPECT_EQ(wire_of(c), image(client_places(), 1556));
    c.oflag = 1;
    c.client_number = 3;
    c.reclen = 4096;
    EXPECT_EQ(wire_of(c), image(client_places(), 1556, {{740, "1"}, {918, "3"}, {1316, "4096"}}));
}

// The values differ between most fields so that two swapped ones show up. Several fill their field
// to the last usable byte: 999999999 and -99999999 are nine characters in a field 10 wide, 1234567
// is seven in 8, and 99999 is five in 6.
TEST(Layout, EveryClientFieldAtItsOffset) {
    client_command c{};
    snprintf(c.master_host, sizeof c.master_host, "m");
    snprintf(c.client_host, sizeof c.client_host, "c");
    snprintf(c.work_dir, sizeof c.work_dir, "w");
    snprintf(c.test_file, sizeof c.test_file, "t");
    snprintf(c.spare_text1, sizeof c.spare_text1, "s1");
    snprintf(c.spare_text2, sizeof c.spare_text2, "s2");
    snprintf(c.write_traj_filename, sizeof c.write_traj_filename, "wt");
    snprintf(c.read_traj_filename, sizeof c.read_traj_filename, "rt");
    c.mfflag = 2;
    c.diag_v = 3;
    c.dedup = 100;
    c.dedup_interior = 1234567;
    c.Q_flag = 4;
    c.stop_value = 1;
    c.seq_mix = 5;
    c.stride = 999999999;
    c.rest_val = -99999999;
    c.Kplus_readers = 7;
    c.command = 4;
    c.num_child = 256;
    c.pct_read = 99999;
    c.restf = 1;
    c.depth = -5;
    c.child_flag = 2;
    c.delay = 11;
    c.delay_start = 12;
    c.compute_time = 0.5f;
    EXPECT_EQ(wire_of(c), image(client_places(), 1556,
                                {{0, "m"},           {40, "c"},          {140, "w"},   {240, "t"},  {340, "s1"},
                                 {440, "s2"},        {540, "wt"},        {640, "rt"},  {742, "2"},  {770, "3"},
                                 {772, "100"},       {776, "1234567"},   {784, "4"},   {808, "1"},  {826, "5"},
                                 {828, "999999999"}, {838, "-99999999"}, {908, "7"},   {938, "4"},  {1058, "256"},
                                 {1078, "99999"},    {1092, "1"},        {1096, "-5"}, {1116, "2"}, {1156, "11"},
                                 {1396, "12"},       {1476, "0.500000"}}));
}

TEST(Layout, EveryMasterFieldAtItsOffset) {
    std::vector<Place> places(std::begin(master_places), std::end(master_places));
    master_command m{};
    EXPECT_EQ(wire_of(m), image(places, 744));
    // make_stats fills the figures, the numbers and the protocol version 21. The host names and
    // ports are not its business, so they are set by hand afterwards, and the child flag is
    // overwritten with -7 to show a sign on the wire.
    make_stats(m, 3, 2, 1234.5, 10.25, 0.5, 2.0, 1, 0, 5);
    snprintf(m.master_host, sizeof m.master_host, "node0");
    snprintf(m.client_host, sizeof m.client_host, "node1");
    m.child_port = 21024;
    m.child_async_port = 21280;
    m.child_flag = -7;
    EXPECT_EQ(wire_of(m), image(places, 744,
                                {{0, "node0"},
                                 {100, "node1"},
                                 {200, "2"},
                                 {220, "5"},
                                 {240, "1"},
                                 {244, "21024"},
                                 {264, "21280"},
                                 {284, "2"},
                                 {304, "3"},
                                 {324, "21"},
                                 {344, "1234.500000"},
                                 {424, "0.500000"},
                                 {504, "2.000000"},
                                 {584, "10.250000"},
                                 {664, "-7"}}));
}

// ---- The fields each message sets ----

TEST(Messages, ClientToMaster) {
    master_command m;
    // The same record is reused for all three messages without being cleared in between, so each
    // make function has to reset what it does not set.
    make_join(m, "node0", "node1", 21025, 21281);
    EXPECT_STREQ(m.master_host, "node0");
    EXPECT_STREQ(m.client_host, "node1");
    EXPECT_EQ(m.child_port, 21025);
    EXPECT_EQ(m.child_async_port, 21281);
    EXPECT_EQ(m.command, R_JOIN);
    EXPECT_EQ(m.proto_version, 21);

    make_ready(m, 4, 2);
    EXPECT_EQ(m.command, R_FLAG_DATA);
    EXPECT_EQ(m.child_flag, 1);
    EXPECT_EQ(m.client_number, 4);
    EXPECT_EQ(m.client_error, 2);
    EXPECT_EQ(m.proto_version, 21);
    // The host name left by the join must be gone.
    EXPECT_EQ(m.master_host[0], '\0');

    make_client_stop(m, 9, 13);
    EXPECT_EQ(m.command, R_STOP_FLAG);
    EXPECT_EQ(m.client_number, 9);
    EXPECT_EQ(m.client_error, 13);
    // The flag 1 left by make_ready must be gone, or a stop would look like a ready message as
    // well.
    EXPECT_EQ(m.child_flag, 0);
}

TEST(Messages, MasterToClient) {
    client_command c;
    struct Case {
        void (*make)(client_command &, int);
        int command, stop_value;
        long long child_flag;
    } cases[] = {{make_go, R_FLAG_DATA, 0, 2},
                 {make_master_stop, R_STOP_FLAG, 1, 0},
                 {make_terminate, R_TERMINATE, 0, 0},
                 {make_death, R_DEATH, 0, 0}};
    for (const Case &k : cases) {
        // c is not cleared between the cases, so a stop made after a go must lose the child flag 2
        // that the go set.
        k.make(c, 5);
        client_command expected{};
        expected.command = k.command;
        expected.stop_value = k.stop_value;
        expected.child_flag = k.child_flag;
        expected.client_number = 5;
        // Comparing whole wire images against a zeroed record with four fields filled in also
        // catches a field that was set but should not have been.
        EXPECT_EQ(wire_of(c), wire_of(expected)) << k.command;
    }
}

// ---- What each receiver reads ----

TEST(Receivers, MasterReadsOnlyItsFields) {
    master_command m;
    make_stats(m, 3, 2, 1234.5, 10.25, 0.5, 2.0, 1, 0, 5);
    // Puts a real port on the wire, so the 0 expected below shows that the listen decoder skipped
    // the field, not that it was empty.
    m.child_port = 21024;
    std::string w = wire_of(m);

    master_command out;
    ASSERT_TRUE(decode_master_listen(w.data(), w.size(), out));
    EXPECT_EQ(out.command, R_STAT_DATA);
    EXPECT_EQ(out.client_number, 2);
    EXPECT_EQ(out.client_error, 5);
    EXPECT_EQ(out.proto_version, 21);
    EXPECT_FLOAT_EQ(out.throughput, 1234.5f);
    EXPECT_FLOAT_EQ(out.actual, 10.25f);
    EXPECT_FLOAT_EQ(out.cputime, 0.5f);
    EXPECT_FLOAT_EQ(out.walltime, 2.0f);
    EXPECT_EQ(out.stop_value, 1);
    EXPECT_EQ(out.child_port, 0);  // not read by the listen loop
    EXPECT_EQ(out.testnum, 0);

    // out still holds the result of the decode before. Client number and throughput must come back
    // as 0, so a decoder has to clear the fields it does not read.
    ASSERT_TRUE(decode_join(w.data(), w.size(), out));
    EXPECT_EQ(out.child_port, 21024);
    EXPECT_EQ(out.command, R_STAT_DATA);
    EXPECT_EQ(out.client_number, 0);
    EXPECT_EQ(out.throughput, 0.0f);

    // The barrier takes the client number but not the command: that reads 0 although the wire
    // carries R_STAT_DATA.
    ASSERT_TRUE(decode_barrier_ready(w.data(), w.size(), out));
    EXPECT_EQ(out.client_number, 2);
    EXPECT_EQ(out.command, 0);
}

TEST(Receivers, WhoAmIRoundTrip) {
    child_ident entry{};
    snprintf(entry.client_host, sizeof entry.client_host, "node1");
    snprintf(entry.work_dir, sizeof entry.work_dir, "/scratch/t");
    snprintf(entry.test_file, sizeof entry.test_file, "/scratch/t/f1");
    snprintf(controlling_host_name, sizeof controlling_host_name, "node0");
    // make_who_am_i takes these settings from the globals, not from its arguments. The pattern has
    // its top bit set, so it is above the largest signed 32-bit value and tests that it survives
    // the trip as unsigned.
    oflag = 1;
    stride = 33;
    dedup = 70;
    pattern = 0xA5A5A5A5u;
    compute_time = 0.25f;
    client_command c;
    make_who_am_i(c, entry, 2, 5, 64, 4096);
    // The globals are moved to other values before the record is applied; otherwise the checks
    // after apply_who_am_i would pass even if it set nothing.
    oflag = 0;
    stride = 17;
    dedup = 0;
    pattern = 0;
    compute_time = 0;
    std::string w = wire_of(c);

    client_command out;
    ASSERT_TRUE(decode_who_am_i(w.data(), w.size(), out));
    EXPECT_EQ(out.command, R_WHO_AM_I);
    EXPECT_EQ(out.client_number, 2);
    EXPECT_EQ(out.testnum, 5);
    EXPECT_EQ(out.numrecs64, 64);
    EXPECT_EQ(out.reclen, 4096);
    EXPECT_STREQ(out.work_dir, "/scratch/t");
    EXPECT_STREQ(out.test_file, "/scratch/t/f1");
    EXPECT_EQ(out.master_host[0], '\0');  // not read by the client
    EXPECT_EQ(out.proto_version, 0);

    // Decoding only fills out. The globals change here, in a separate step, and this includes chid
    // and reclen, which come from the arguments given above.
    ASSERT_TRUE(apply_who_am_i(out));
    EXPECT_EQ(oflag, 1);
    EXPECT_EQ(stride, 33);
    EXPECT_EQ(dedup, 70);
    EXPECT_EQ(pattern, 0xA5A5A5A5u);
    EXPECT_FLOAT_EQ(compute_time, 0.25f);
    EXPECT_EQ(chid, 2);
    EXPECT_EQ(reclen, 4096);
    // The globals are shared by the tests of this program, and WhoAmIApplyRules expects oflag to
    // be 0, so they are put back.
    oflag = 0;
    stride = 17;
    dedup = 0;
    pattern = 0;
    compute_time = 0;
    reclen = 1024;
    numrecs64 = 512;
    chid = 0;
}

TEST(Receivers, WhoAmIApplyRules) {
    client_command c{};
    c.command = R_WHO_AM_I;
    c.client_number = 3;
    c.diag_v = 1;
    c.sverify = 2;
    c.mfflag = 1;
    snprintf(c.test_file, sizeof c.test_file, "/data/f3");
    // apply_who_am_i points the table entry of this client at the received name, so the old
    // pointer is kept and restored below.
    char *before = filearray[3];
    int8_t old_sverify = sverify;
    ASSERT_TRUE(apply_who_am_i(c));
    // The record asks for sverify 2 together with diag_v 1, and the setting must come out as 0.
    EXPECT_EQ(sverify, 0);
    EXPECT_STREQ(filearray[3], "/data/f3");
    filearray[3] = before;
    sverify = old_sverify;
    diag_v = 0;
    mfflag = 0;
    chid = 0;

    // Refused, and nothing set: a number no file table entry has, and a
    // value wider than its setting.
    for (auto bad :
         {+[](client_command &k) { k.client_number = 256; }, +[](client_command &k) { k.client_number = -1; },
          +[](client_command &k) { k.dedup = 200; }, +[](client_command &k) { k.purge = 1000; }}) {
        // oflag 1 is valid by itself. It must still not reach the global, which shows that the
        // whole record is checked before the first setting is changed. A dedup of 200 would fit
        // its three digits on the wire, but not the setting.
        client_command k{};
        k.oflag = 1;
        // The unary plus in the list above turns each lambda into a plain function pointer.
        // Without it the lambdas would have different types and could not share one list.
        bad(k);
        EXPECT_FALSE(apply_who_am_i(k));
        EXPECT_EQ(oflag, 0);
    }
}

// A "%s" read of an empty field stores nothing and would leave the old text in place. Both records
// are therefore decoded into the same out, so that a leftover /first would show.
TEST(Receivers, EmptyTextIsEmptyNotTheLastRecord) {
    client_command c{};
    c.command = R_WHO_AM_I;
    snprintf(c.work_dir, sizeof c.work_dir, "/first");
    std::string first = wire_of(c);
    c.work_dir[0] = '\0';
    std::string second = wire_of(c);
    client_command out;
    ASSERT_TRUE(decode_who_am_i(first.data(), first.size(), out));
    EXPECT_STREQ(out.work_dir, "/first");
    ASSERT_TRUE(decode_who_am_i(second.data(), second.size(), out));
    EXPECT_STREQ(out.work_dir, "");
}

TEST(Receivers, ActionsOfEachCommand) {
    master_command m{};
    m.client_number = 1;
    struct {
        int command;
        MasterAction action;
    } master_cases[] = {{R_STAT_DATA, MASTER_STATS},   {R_FLAG_DATA, MASTER_FLAG}, {R_STOP_FLAG, MASTER_STOP},
                        {R_PROGRESS, MASTER_PROGRESS}, {R_JOIN, MASTER_IGNORE},    {0, MASTER_IGNORE},
                        {99, MASTER_IGNORE},           {-3, MASTER_IGNORE}};
    for (auto k : master_cases) {
        m.command = k.command;
        // The second argument is the number of clients in the phase, so with 2 the valid client
        // numbers are 0 and 1.
        EXPECT_EQ(master_listen_action(m, 2), k.action) << k.command;
    }
    // A client number outside the phase changes nothing.
    m.command = R_STAT_DATA;
    // One below the range, the first number past it, and one far outside.
    for (int n : {-1, 2, 1000}) {
        m.client_number = n;
        EXPECT_EQ(master_listen_action(m, 2), MASTER_IGNORE) << n;
    }

    client_command c{};
    // The same command means different things on the two sockets: a stop counts only on the async
    // one, a who-am-I or a go only on the sync one, and terminate and death on both.
    struct {
        int command;
        ClientAction sync, async;
    } client_cases[] = {{R_WHO_AM_I, CLIENT_WHO_AM_I, CLIENT_IGNORE},
                        {R_FLAG_DATA, CLIENT_GO, CLIENT_IGNORE},
                        {R_STOP_FLAG, CLIENT_IGNORE, CLIENT_STOP},
                        {R_TERMINATE, CLIENT_END, CLIENT_END},
                        {R_DEATH, CLIENT_END, CLIENT_END},
                        {R_NEIGHBOUR, CLIENT_IGNORE, CLIENT_IGNORE},
                        {0, CLIENT_IGNORE, CLIENT_IGNORE},
                        {42, CLIENT_IGNORE, CLIENT_IGNORE}};
    for (auto k : client_cases) {
        c.command = k.command;
        EXPECT_EQ(client_sync_action(c), k.sync) << k.command;
        EXPECT_EQ(client_async_action(c), k.async) << k.command;
    }
}

// The phase words of a who-am-I carry the window, the status interval and
// the shift to the client, through the wire; words out of their options'
// bounds, or unknown, set nothing.
TEST(Receivers, PhaseWordsAndTheNeighboursPath) {
    // words is the expected text: parts joined by commas, with a part left out when its setting is
    // zero. A runtime of 600 with no ramp, a status interval of 5 and the shift give
    // timed/600/0,status/5,shift.
    struct Case {
        double runtime, ramp;
        int status, shift;
        const char *words;
    };
    const Case cases[] = {{0, 0, 0, 0, ""},
                          {10, 2, 0, 0, "timed/10/2"},
                          {600, 0, 5, 1, "timed/600/0,status/5,shift"},
                          {0, 0, 86400, 0, "status/86400"},
                          {0, 0, 0, 1, "shift"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.words);
        runtime_seconds = k.runtime;
        ramp_seconds = k.ramp;
        status_interval_s = k.status;
        shift_reads = k.shift;
        child_ident entry{};
        client_command who, back;
        make_who_am_i(who, entry, 1, 1, 16, 4096);
        EXPECT_STREQ(who.spare_text2, k.words);
        client_neutral_command wire;
        ASSERT_EQ(encode_client_command(who, wire), nullptr);
        // The sending side's values are wiped before the record is applied. The 7 matters for the
        // cases without status or shift: those must bring the settings back to 0, so applying the
        // words has to clear as well as set.
        runtime_seconds = ramp_seconds = 0;
        status_interval_s = shift_reads = 7;
        ASSERT_TRUE(decode_who_am_i(reinterpret_cast<const char *>(&wire), sizeof wire, back));
        ASSERT_TRUE(apply_who_am_i(back));
        EXPECT_EQ(runtime_seconds, k.runtime);
        EXPECT_EQ(ramp_seconds, k.ramp);
        EXPECT_EQ(status_interval_s, k.status);
        EXPECT_EQ(shift_reads, k.shift);
    }
    // 86401 is one more than the interval accepted above, and the forms with trailing characters
    // must not pass as their valid beginning.
    for (const char *bad : {"timed/0/0", "timed/10/-1", "timed/99999999/0", "status/0", "status/86401", "status/5x",
                            "shifted", "timed/10/2x"}) {
        apply_phase_words(bad);
        // The last case above left shift_reads at 1, so the first sum is 0 only if the refused
        // words still clear the old settings.
        EXPECT_EQ(runtime_seconds + ramp_seconds + status_interval_s + shift_reads, 0) << bad;
    }

    // The neighbour's file as the client opens it.
    char path[400];
    // Three ways to a path: without a name it is the directory plus tamvel.DUMMY. and the number,
    // a relative name is put behind the directory, and an absolute name is used alone.
    struct PathCase {
        const char *dir, *file;
        bool named;
        int k;
        const char *path;
    } paths[] = {{"/w/2", "", false, 2, "/w/2/tamvel.DUMMY.2"},
                 {"/w/2", "f", true, 2, "/w/2/f"},
                 {"/w/2", "/data/f", true, 5, "/data/f"}};
    for (const PathCase &p : paths) {
        EXPECT_TRUE(client_stream_path(path, sizeof path, p.dir, p.file, p.named, p.k));
        EXPECT_STREQ(path, p.path);
    }
    // The full path has 19 characters and needs 20 bytes. With room for 8 the call fails and
    // leaves an empty string, never a cut path that could name another file.
    EXPECT_FALSE(client_stream_path(path, 8, "/w/2", "", false, 2));
    EXPECT_STREQ(path, "");

    child_ident next{};
    snprintf(next.work_dir, sizeof next.work_dir, "/scratch/w2");
    client_command c, back;
    make_neighbour(c, 1, next);
    client_neutral_command wire;
    ASSERT_EQ(encode_client_command(c, wire), nullptr);
    // A neighbour record is read by the same decoder as a who-am-I; only its command tells them
    // apart.
    ASSERT_TRUE(decode_who_am_i(reinterpret_cast<const char *>(&wire), sizeof wire, back));
    // The record is addressed to client 1 of 3, and the directory it carries belongs to the next
    // client, so the resulting file name ends in 2.
    chid = 1;
    num_child = 3;
    ASSERT_TRUE(apply_neighbour(back));
    EXPECT_STREQ(neighbour_file, "/scratch/w2/tamvel.DUMMY.2");
    // Only this client's, and only that record.
    chid = 0;
    EXPECT_FALSE(apply_neighbour(back));
    // Only the command changes here, with chid set back to 1, so the refusal can come from the
    // command alone.
    back.command = R_WHO_AM_I;
    chid = 1;
    EXPECT_FALSE(apply_neighbour(back));
    // Puts the shared globals back, the neighbour's file name included, for the tests that follow.
    chid = 0;
    num_child = 0;
    neighbour_file[0] = '\0';
}

TEST(Receivers, VersionWarningAndErrorLines) {
    master_command m{};
    m.client_number = 3;
    m.proto_version = 21;
    // With the current version 21 and client error 0 all three calls must stay silent.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(warn_join_version(m, "node1"));
    EXPECT_FALSE(warn_listen_version(m));
    report_client_error(m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The version is now one behind and the error is a real errno value, so each call prints its
    // own line. The last line includes the system's text for ENOENT.
    m.proto_version = 20;
    m.client_error = ENOENT;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(warn_join_version(m, "node1"));
    EXPECT_TRUE(warn_listen_version(m));
    report_client_error(m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Client > node1 < is not running the same version of Tamvel !!\n"
              "Client # 3 is not running the same version of Tamvel !\n"
              "\nClient # 3 reporting an error No such file or directory !\n");
}

// ---- Values that do not fit, and hostile records ----

TEST(Refused, EncoderRefusesWhatDoesNotFit) {
    struct Case {
        // The limits follow from the field widths less the terminating zero. oflag has one
        // character, so both 10 and -1 are too long. stride has nine, so -99999999 fits and
        // -100000000 does not. A directory of 99 characters fits and one of 100 does not. Texts
        // with a blank or tab are refused because a "%s" read would end there.
        const char *field;  // nullptr: encoded
        void (*set)(client_command &);
    } cases[] = {
        {"oflag", [](client_command &c) { c.oflag = 10; }},
        {"oflag", [](client_command &c) { c.oflag = -1; }},
        {"dedup", [](client_command &c) { c.dedup = 1000; }},
        {"stride", [](client_command &c) { c.stride = 1000000000; }},
        {"stride", [](client_command &c) { c.stride = -100000000; }},
        {nullptr, [](client_command &c) { c.stride = -99999999; }},
        {"rest_val", [](client_command &c) { c.rest_val = 1LL << 40; }},
        {"work_dir", [](client_command &c) { memset(c.work_dir, 'd', 100); }},
        {nullptr, [](client_command &c) { memset(c.work_dir, 'd', 99); }},
        {"work_dir", [](client_command &c) { snprintf(c.work_dir, 200, "/a b"); }},
        {"test_file", [](client_command &c) { memset(c.test_file, 'f', 200); }},
        {"write_traj_filename", [](client_command &c) { snprintf(c.write_traj_filename, 200, "x\ty"); }},
        // Texts no client reads are cut instead.
        {nullptr, [](client_command &c) { memset(c.master_host, 'h', 100); }},
        {nullptr, [](client_command &c) { snprintf(c.client_host, 100, "two words"); }},
    };
    for (const Case &k : cases) {
        client_command c{};
        k.set(c);
        client_neutral_command w;
        // Filled with x first, so the zero bytes expected after a refusal must have been written
        // by the encoder and not have been there before.
        memset(&w, 'x', sizeof w);
        const char *field = encode_client_command(c, w);
        if (!k.field) {
            EXPECT_EQ(field, nullptr);
            continue;
        }
        ASSERT_NE(field, nullptr) << k.field;
        EXPECT_STREQ(field, k.field);
        std::string bytes(reinterpret_cast<char *>(&w), sizeof w);
        EXPECT_EQ(bytes, std::string(sizeof w, '\0')) << "nothing written for " << k.field;
    }

    // The 100 letters are cut to 39 and a terminating zero in the 40-byte field. The client's host
    // name is cut at its blank, which leaves two.
    client_command c{};
    memset(c.master_host, 'h', 100);
    snprintf(c.client_host, 100, "two words");
    std::string w = wire_of(c);
    EXPECT_EQ(w.substr(0, 40), std::string(39, 'h') + '\0');
    EXPECT_EQ(w.substr(40, 4), std::string("two") + '\0');
}

// Puts text at off, the rest of the field's width zero.
void put(std::string &w, int off, int width, const std::string &text) {
    // The old content is cleared first, so a short text leaves no digits of the good record behind
    // it.
    w.replace(off, width, std::string(width, '\0'));
    // A text as long as the field leaves no terminating zero, which is how the unterminated cases
    // are made. Longer text is cut, so the neighbouring fields stay as they were.
    w.replace(off, std::min<size_t>(text.size(), width), text.substr(0, width));
}

TEST(Refused, HostileMasterBoundRecords) {
    master_command m;
    make_stats(m, 1, 0, 10, 10, 1, 1, 0, 0, 0);
    // Each case spoils one field of this valid record, so a refusal can only come from that field.
    const std::string good = wire_of(m);
    // The offsets are those of master_places: 200 is the client number, 240 the stop value, 284
    // the command, 344 the throughput, 424 the CPU time and 664 the child flag. -2147483649 is one
    // below the smallest 32-bit int.
    struct Case {
        const char *what;
        int off, width;
        std::string text;
    } cases[] = {
        {"command too big for an int", 284, 20, "9999999999999999999"},
        {"client number below int", 200, 20, "-2147483649"},
        {"stop value wider than a byte", 240, 4, "999"},
        {"stray characters", 284, 20, "2abc"},
        {"no number", 284, 20, ""},
        {"a sign alone", 284, 20, "-"},
        {"unterminated number", 284, 20, std::string(20, '7')},
        {"float beyond float", 344, 80, "1e300"},
        {"not a number", 344, 80, "nan"},
        {"infinite", 424, 80, "inf"},
        {"child flag beyond 64 bits", 664, 80, std::string(79, '9')},
    };
    for (const Case &k : cases) {
        std::string w = good;
        put(w, k.off, k.width, k.text);
        master_command out;
        EXPECT_FALSE(decode_master_listen(w.data(), w.size(), out)) << k.what;
        // The good record carries a command, so 0 shows that nothing from a refused record reaches
        // the caller, not even fields that were valid.
        EXPECT_EQ(out.command, 0) << k.what;
    }
    // Wrong lengths.
    master_command out;
    // 743 and 745 are one byte off the true size of 744. The longer ones are padded with zeros, so
    // the length is the only thing wrong with them.
    for (size_t len : {0, 1, 743, 745, 4096}) {
        std::string w = good;
        w.resize(len, '\0');
        EXPECT_FALSE(decode_master_listen(w.data(), w.size(), out)) << len;
    }
    // The length is right here, so the null pointer itself must be refused.
    EXPECT_FALSE(decode_master_listen(nullptr, 744, out));
    // What the join does not read may hold anything.
    std::string w = good;
    // Fills the throughput with letters and no terminating zero. The listen decoder reads that
    // field and refuses the record, while the join decoder does not read it and accepts.
    put(w, 344, 80, std::string(80, 'z'));
    EXPECT_FALSE(decode_master_listen(w.data(), w.size(), out));
    EXPECT_TRUE(decode_join(w.data(), w.size(), out));
    EXPECT_EQ(out.command, R_STAT_DATA);
}

TEST(Refused, HostileClientBoundRecords) {
    client_command c{};
    c.command = R_WHO_AM_I;
    snprintf(c.work_dir, sizeof c.work_dir, "/w");
    // The valid record holds a directory, so an empty work_dir after a refusal shows that the
    // output was cleared.
    const std::string good = wire_of(c);
    // The offsets follow client_places. 2147483648 is one above the largest 32-bit int, 1e40 is
    // beyond the range of a float, and 11 takes both bytes of the flag at 740, so no terminating
    // zero is left.
    struct Case {
        const char *what;
        int off, width;
        std::string text;
    } cases[] = {
        {"unterminated work dir", 140, 100, std::string(100, 'a')},
        {"unterminated read telemetry name", 640, 100, std::string(100, 'r')},
        {"records beyond 64 bits", 1236, 80, std::string(79, '9')},
        {"reclen with stray text", 1316, 80, "4096k"},
        {"number too big for an int", 918, 20, "2147483648"},
        {"unterminated flag", 740, 2, "11"},
        {"compute time beyond float", 1476, 80, "1e40"},
    };
    for (const Case &k : cases) {
        std::string w = good;
        put(w, k.off, k.width, k.text);
        client_command out;
        EXPECT_FALSE(decode_who_am_i(w.data(), w.size(), out)) << k.what;
        EXPECT_STREQ(out.work_dir, "") << k.what;
    }
    client_command out;
    std::string w = good;
    // One byte short of 1556. The three decoders for records from the master must each check the
    // length.
    w.resize(1555);
    EXPECT_FALSE(decode_who_am_i(w.data(), w.size(), out));
    EXPECT_FALSE(decode_go(w.data(), w.size(), out));
    EXPECT_FALSE(decode_client_listen(w.data(), w.size(), out));
    // A blank inside a text field ends the text there, as a "%s" read does.
    w = good;
    // Leading blanks are skipped and the text ends at the next one, so only /w is left. The
    // encoder refuses such a directory, so put writes it straight into the bytes.
    put(w, 140, 100, "  /w x");
    ASSERT_TRUE(decode_who_am_i(w.data(), w.size(), out));
    EXPECT_STREQ(out.work_dir, "/w");
}

}  // namespace
