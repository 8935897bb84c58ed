// The listener processes of a cluster phase, driven with records: the
// master's (statistics, flags, stop) and the client's (stop, terminate),
// and the client's removal of its stream file.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/config.h"
#include "tamvel/status_area/status_area.h"
#include "tests/cluster/cluster_run_support.h"
#include "tests/support/in_child.h"
#include "tests/support/run_program.h"

namespace {

using clustertest::in_child;

// Runs inside the child process of a test, so a failure ends that process with its own exit
// number, which the test then sees as r.status. The record goes as one UDP datagram to the
// loopback address at MASTER_LISTEN_BASE.
void send_to_master(int sock, const master_command &m) {
    master_neutral_command wire;
    if (encode_master_command(m, wire)) _exit(80);
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(MASTER_LISTEN_BASE);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sendto(sock, &wire, sizeof wire, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) !=
        static_cast<ssize_t>(sizeof wire))
        _exit(81);
}

// Bytes waiting on a socket, without blocking.
std::string drain(int sock) {
    // Takes only what has already arrived and stops at an empty socket, an error or end of stream
    // alike. Call it after the writer has finished, or a late record is missed.
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(sock, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
}

// Call this before starting a listener: the listener is a process of its own, and the test sees
// what it wrote only through this area. stop_flag points at one byte inside it.
void shared_area() {
    distributed = 1;
    shmaddr = alloc_mem(SHM_SIZE, 1);
    if (!shmaddr) _exit(82);
    stop_flag = shmaddr + STOP_BYTE;
}

TEST(Listeners, MasterTakesFiguresAndPassesOneStopPerPhase) {
    auto r = in_child([] {
        std::string why;
        // Status 77 is kept for a missing network namespace and turns into a skip below; other
        // nonzero numbers fail the test.
        if (!clustertest::private_network(why)) _exit(77);
        shared_area();
        master_tamvel = 1;
        num_child = 2;
        clients_found = 2;
        int far_sync[2][2], far_async[2][2];
        for (int n = 0; n < 2; n++) {
            snprintf(child_idents[n].client_host, sizeof child_idents[n].client_host, "localhost");
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, far_sync[n]) || socketpair(AF_UNIX, SOCK_STREAM, 0, far_async[n]))
                _exit(83);
            // Index 0 of each pair is the end the master writes to, index 1 the end a client would
            // hold, which the test reads at the end.
            master_send_sockets[n] = far_sync[n][0];
            master_send_async_sockets[n] = far_async[n][0];
        }
        master_listen_socket = start_master_listen();
        start_master_listen_loop(2);
        int out = socket(AF_INET, SOCK_DGRAM, 0);

        master_command m;
        make_client_stop(m, 1, 0);
        send_to_master(out, m);
        send_to_master(out, m);  // the second stop of the phase sends nothing
        // The stop must be seen here before the next figures go out, because client 0's record
        // below carries stop value 0 and clears the byte again.
        if (!clustertest::wait_until(10, [] { return stop_is_set(); })) _exit(84);
        make_stats(m, 1, 5, 10, 10, 0, 0, 0, 0, 0);  // no such client: changes nothing
        send_to_master(out, m);
        make_stats(m, 1, 0, 1000, 256, 0.5, 0.25, 0, 0, 0);  // stop value 0 clears the byte
        send_to_master(out, m);
        make_stats(m, 1, 1, 500, 128, 0, 0, 1, 0, 0);
        send_to_master(out, m);

        // The listener ends by itself once both clients' figures are in. The record of client 5
        // must not count as one of the two, or the loop would end before client 1's figures are
        // stored.
        int st = 0;
        if (waitpid(master_listen_pid, &st, 0) != master_listen_pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
            _exit(85);
        // Exact comparison works because 0.5 and the whole numbers used here have exact float
        // values.
        if (slot(0)->actual != 256 || slot(0)->throughput != 1000 || slot(0)->cputime != 0.5f ||
            slot(1)->actual != 128 || slot(5)->actual != 0)
            _exit(86);
        if (stop_value() != 1) _exit(87);  // the last record's stop value
        // Each client, the one that reported the stop included, gets exactly one record addressed
        // to it on its async socket. A second stop passed on would double the size of got, and the
        // sync sockets must stay empty.
        for (int n = 0; n < 2; n++) {
            std::string got = drain(far_async[n][1]);
            client_command c;
            if (got.size() != CLIENT_RECORD_SIZE || !decode_client_listen(got.data(), got.size(), c) ||
                c.command != R_STOP_FLAG || c.stop_value != 1 || c.client_number != n)
                _exit(88 + n);
            if (!drain(far_sync[n][1]).empty()) _exit(90);
        }
        _exit(0);
    });
    if (r.status == 77) GTEST_SKIP() << "no network namespace";
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(Listeners, ClientSetsTheStopAndEndsOnTerminate) {
    auto r = in_child([] {
        shared_area();
        client_tamvel = 1;
        chid = 0;
        int pair[2];
        // pair[0] is the listener's end and pair[1] plays the master. There is no sync socket in
        // this test, hence -1 for l_sock.
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair)) _exit(83);
        l_sock = -1;
        l_async_sock = pair[0];
        start_child_listen_loop();
        client_command c;
        client_neutral_command wire;
        make_master_stop(c, 0);
        if (encode_client_command(c, wire) || write(pair[1], &wire, sizeof wire) != sizeof wire) _exit(84);
        // Waits for the stop before sending the terminate, so the byte can only have been set by
        // the stop record.
        if (!clustertest::wait_until(10, [] { return stop_is_set(); })) _exit(85);
        make_terminate(c, 0);
        if (encode_client_command(c, wire) || write(pair[1], &wire, sizeof wire) != sizeof wire) _exit(86);
        int st = 0;
        // The terminate must make the listener exit with 0 by itself; a listener that ignored it
        // would leave this wait blocked.
        if (waitpid(client_listen_pid, &st, 0) != client_listen_pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
            _exit(87);
        _exit(0);
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The listener of a client whose master went away removes the stream's file.
TEST(Listeners, ClientThatLosesItsMasterRemovesItsFile) {
    testsupport::ScratchDir dir;
    std::string base = dir.file("f");
    // With mfflag 0 the stream's file is the base name plus .DUMMY. and the client number, here 3
    // as in chid.
    testsupport::write_file(base + ".DUMMY.3", "x");
    auto r = in_child([&] {
        shared_area();
        client_tamvel = 1;
        chid = 3;
        mfflag = 0;
        filearray[3] = const_cast<char *>(base.c_str());
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair)) _exit(83);
        l_sock = -1;
        l_async_sock = pair[0];
        // The listener would end its stream: here that is a stand-in.
        pid_t stream = fork();
        if (stream == 0) {
            // The stream must drop its copy of the master's end before the listener is started, or
            // the listener would inherit it and never see the connection close.
            close(pair[1]);
            start_child_listen_loop();
            for (;;) pause();
        }
        close(pair[0]);
        // This closes the last copy of the master's end, which the listener sees as the loss of
        // its master.
        close(pair[1]);
        int st = 0;
        waitpid(stream, &st, 0);
        // The stream only pauses, so it ends by a signal or not at all; SIGKILL is the one
        // expected.
        _exit(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL ? 0 : 88);
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Polls because the listener is the stream's child, not this process's, so it cannot be waited
    // for and may still be removing the file.
    EXPECT_TRUE(clustertest::wait_until(10, [&] { return !testsupport::file_exists(base + ".DUMMY.3"); }));
}

TEST(Listeners, ClientRemovesOnlyItsStreamsFile) {
    testsupport::ScratchDir dir;
    std::string base = dir.file("f"), own = dir.file("own");
    for (const std::string &p : {base, base + ".DUMMY.2", own}) testsupport::write_file(p, "x");
    auto r = in_child([&] {
        filearray[2] = const_cast<char *>(base.c_str());
        mfflag = 0;
        // With mfflag 0 only the .DUMMY.2 name goes, and the file under the plain base name must
        // survive.
        child_remove_files(2);
        child_remove_files(300);  // no such stream
        child_remove_files(-1);
        filearray[2] = const_cast<char *>(own.c_str());
        // With mfflag 1 the entry in filearray is itself the stream's file, so own is removed
        // under its plain name.
        mfflag = 1;
        child_remove_files(2);
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(testsupport::file_exists(base));
    EXPECT_FALSE(testsupport::file_exists(base + ".DUMMY.2"));
    EXPECT_FALSE(testsupport::file_exists(own));
}

}  // namespace
