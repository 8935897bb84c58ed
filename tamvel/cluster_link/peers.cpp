// The addresses a cluster process takes records and connections from.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/cluster_link/cluster_link.h"
#include "tamvel/ground/config.h"

peer_set cluster_peers;  // nobody until the run fills it

namespace {

bool is_loopback(in_addr_t a) { return (ntohl(a) >> 24) == 127; }

void add_addr(peer_set &set, in_addr_t a) {
    for (int i = 0; i < set.count; i++)
        if (set.addrs[i] == a) return;
    if (set.count < PEER_MAX) set.addrs[set.count++] = a;
}

// Whether a is one of this host's own addresses.
bool is_local(in_addr_t a) {
    if (is_loopback(a)) return true;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (struct ifaddrs *i = list; i && !found; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            found = reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == a;
    freeifaddrs(list);
    return found;
}

// A peer on this host sends from loopback or from any address of the host.
void add_this_host(peer_set &set) {
    set.loopback = true;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (struct ifaddrs *i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            add_addr(set, reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
    freeifaddrs(list);
}

void add_or_fail(peer_set &set, const char *host) {
    if (!add_peer_host(set, host)) {
        printf("Master: Bad hostname >%s<\n", host);
        exit(EXIT_CHANNEL_HOST);
    }
}

}  // namespace

void clear_peers(peer_set &set) {
    set.count = 0;
    set.loopback = false;
}

bool add_peer_host(peer_set &set, const char *host) {
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    bool local = false;
    for (struct addrinfo *r = res; r; r = r->ai_next) {
        in_addr_t a = reinterpret_cast<struct sockaddr_in *>(r->ai_addr)->sin_addr.s_addr;
        add_addr(set, a);
        if (is_local(a)) local = true;
    }
    freeaddrinfo(res);
    if (local) add_this_host(set);
    return true;
}

bool peer_allowed(const peer_set &set, const struct sockaddr_in &from) {
    in_addr_t a = from.sin_addr.s_addr;
    if (set.loopback && is_loopback(a)) return true;
    for (int i = 0; i < set.count; i++)
        if (set.addrs[i] == a) return true;
    return false;
}

void build_master_peers() {
    clear_peers(cluster_peers);
    for (int n = 0; n < clients_found && n < MAXSTREAMS; n++) add_or_fail(cluster_peers, child_idents[n].client_host);
}

void build_client_peers() {
    clear_peers(cluster_peers);
    // The client has no standard streams left by then: only the code tells.
    if (!add_peer_host(cluster_peers, controlling_host_name)) exit(EXIT_CHANNEL_HOST);
}
