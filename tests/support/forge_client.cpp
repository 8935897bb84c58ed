// A stand-in for a cluster client, for the tests of what a master takes.
//
//   forge_client join WORDS...
//       Started by the master as its client is (the words end with
//       "-+c MASTER", and "--cluster-ports N" and "--cluster-token T" when
//       the run has them): sends the master a join with the run's token,
//       announcing ports nobody listens on, and ends at once, as a client
//       lost right after its join.
//   forge_client flood MASTER PORT SECONDS
//       Sends well-formed statistics records of an absurd rate and of a
//       failed stream for client numbers 0 to 3, without a token and with
//       another run's, every 250 ms for SECONDS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/long_options.h"

namespace {

int join(int argc, char **argv) {
    const char *master = nullptr;
    for (int i = 2; i + 1 < argc; i++) {
        if (strcmp(argv[i], "-+c") == 0) master = argv[i + 1];
        if (strcmp(argv[i], "--cluster-token") == 0) snprintf(cluster_token, sizeof cluster_token, "%s", argv[i + 1]);
        if (strcmp(argv[i], "--cluster-ports") == 0) cluster_port_base = atoi(argv[i + 1]);
    }
    if (!master) return 2;
    const int sock = start_child_send(master);
    master_command m;
    make_join(m, master, "forged", 21999, 22999);
    child_send(sock, master, m);
    return 0;
}

int flood(const char *master, int port, int seconds) {
    struct in_addr to_addr {};
    if (!resolve(master, &to_addr)) return 2;
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr = to_addr;
    master_neutral_command records[16];
    int count = 0;
    for (int n = 0; n < 4; n++)
        for (const char *token : {"", "0123456789abcdef0123456789abcdef"}) {
            master_command m;
            make_stats(m, 1, n, 6e38, 256, 0, 1, 0, 2, 0);
            snprintf(m.client_host, sizeof m.client_host, "%s", token);
            encode_master_command(m, records[count++]);
            make_stats(m, 0, n, 0, 0, 0, 0, 0, -5, 0);
            snprintf(m.client_host, sizeof m.client_host, "%s", token);
            encode_master_command(m, records[count++]);
        }
    const time_t end = time(nullptr) + seconds;
    while (time(nullptr) < end) {
        for (int k = 0; k < count; k++)
            sendto(sock, &records[k], sizeof records[k], 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to);
        // Some sixty records a second: forgeries, not a flood, which would
        // fill the master's socket buffer while it waits for a remote shell
        // and lose the real records with the forged ones.
        usleep(250000);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "join") == 0) return join(argc, argv);
    if (argc == 5 && strcmp(argv[1], "flood") == 0) return flood(argv[2], atoi(argv[3]), atoi(argv[4]));
    // Started as a client: its command has no "join" word of its own.
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "-+c") == 0) return join(argc, argv);
    fprintf(stderr, "usage: forge_client join WORDS... | flood MASTER PORT SECONDS\n");
    return 2;
}
