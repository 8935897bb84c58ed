#!/bin/sh
# Compares kestro's average rates with a raw loop that times the same calls
# over the same tree with clock_gettime around each one, alternating the two
# in one run and quoting the median ratio per operation.
#
#   bench/kestro_vs_loop.sh [KESTRO_BINARY] [DIR] [X] [PAIRS]
#
# DIR should be on tmpfs, where the file system's own noise is smallest
# (default /dev/shm); X is the force factor (default 10), PAIRS the number
# of alternating runs (default 5).
set -eu

kestro=${1:-kestro}
base=${2:-/dev/shm}
force=${3:-10}
pairs=${4:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestro-vs-loop.XXXXXX")
tree=$(mktemp -d "$base/kestro-vs-loop.XXXXXX")
trap 'rm -rf "$work" "$tree"' EXIT INT TERM

cat >"$work/loop.cpp" <<'EOF'
// The same phases as kestro, with nothing in each timed window but the
// call and two clock readings; prints the averages in kestro's column order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

static double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}
enum { MK, RM, CR, WR, CL, ST, OP, RD, AC, CH, RDD, DL, N };
static double total[N];
static long long count[N];
#define TIME(op, call) do { double t0 = now(); call; total[op] += now() - t0; count[op]++; } while (0)

static char l1[64], l2[64], f[64];
static void n1(int i) { snprintf(l1, sizeof l1, "tamvel_L1_%d", i); }
static void n2(int i, int j) { snprintf(l2, sizeof l2, "tamvel_L1_%d_L2_%d", i, j); }
static void nf(int i, int j, int k) { snprintf(f, sizeof f, "tamvel_file_%d_%d_%d", i, j, k); }
static void cd(const char *d) { if (chdir(d) != 0) { perror(d); exit(1); } }

int main(int argc, char **argv) {
    int x = atoi(argv[1]);
    cd(argv[2]);
    char buf[1] = {0};
    int r = 0;
    for (int i = 0; i < x; i++) {
        n1(i); TIME(MK, r |= mkdir(l1, 0777)); cd(l1);
        for (int j = 0; j < x; j++) { n2(i, j); TIME(MK, r |= mkdir(l2, 0777)); }
        cd("..");
    }
    for (int i = 0; i < x; i++) {
        n1(i); cd(l1);
        for (int j = 0; j < x; j++) { n2(i, j); TIME(RM, r |= rmdir(l2)); }
        cd(".."); TIME(RM, r |= rmdir(l1));
    }
    for (int i = 0; i < x; i++) {
        n1(i); r |= mkdir(l1, 0777); cd(l1);
        for (int j = 0; j < x; j++) {
            n2(i, j); r |= mkdir(l2, 0777); cd(l2);
            for (int k = 0; k < x; k++) {
                nf(i, j, k); buf[0] = (char)(i ^ j ^ k);
                int fd; ssize_t w;
                TIME(CR, fd = creat(f, 0602));
                TIME(WR, w = write(fd, buf, 1));
                r |= (w != 1); fsync(fd);
                TIME(CL, close(fd));
            }
            cd("..");
        }
        cd("..");
    }
    struct stat sb;
#define EACH_FILE(body) \
    for (int i = 0; i < x; i++) { n1(i); cd(l1); \
        for (int j = 0; j < x; j++) { n2(i, j); cd(l2); \
            for (int k = 0; k < x; k++) { nf(i, j, k); body; } cd(".."); } cd(".."); }
    EACH_FILE(TIME(ST, r |= stat(f, &sb)));
    EACH_FILE({ int fd; ssize_t g; char want = (char)(i ^ j ^ k);
                TIME(OP, fd = open(f, O_RDONLY));
                TIME(RD, g = read(fd, buf, 1); r |= (buf[0] != want));
                r |= (g != 1); close(fd); });
    EACH_FILE(TIME(AC, r |= access(f, W_OK)));
    EACH_FILE(TIME(CH, r |= chmod(f, 0666)));
    for (int i = 0; i < x; i++) {
        n1(i); cd(l1);
        for (int j = 0; j < x; j++) {
            n2(i, j); cd(l2);
            DIR *d = opendir("."); dirent *e;
            TIME(RDD, e = readdir(d));
            r |= !e; closedir(d); cd("..");
        }
        cd("..");
    }
    for (int i = 0; i < x; i++) {
        n1(i); cd(l1);
        for (int j = 0; j < x; j++) {
            n2(i, j); cd(l2);
            for (int k = 0; k < x; k++) { nf(i, j, k); TIME(DL, r |= unlink(f)); }
            cd(".."); r |= rmdir(l2);
        }
        cd(".."); r |= rmdir(l1);
    }
    if (r) { fprintf(stderr, "a call failed\n"); return 1; }
    const int order[N] = {MK, RM, CR, OP, RD, WR, CL, ST, AC, CH, RDD, DL};
    printf("L %d", x);
    for (int c = 0; c < N; c++) printf(" %.0f", count[order[c]] / total[order[c]]);
    printf("\n");
    return 0;
}
EOF
g++ -O2 -o "$work/loop" "$work/loop.cpp"

: >"$work/rows"
p=0
# Each goes first in every other pair, so neither gains from the state the
# other leaves behind.
while [ "$p" -lt "$pairs" ]; do
    if [ $((p % 2)) -eq 0 ]; then
        "$kestro" -f "$force" -e -d "$tree" | grep '^A' >>"$work/rows"
        "$work/loop" "$force" "$tree" >>"$work/rows"
    else
        "$work/loop" "$force" "$tree" >>"$work/rows"
        "$kestro" -f "$force" -e -d "$tree" | grep '^A' >>"$work/rows"
    fi
    p=$((p + 1))
done

# Median over the pairs of kestro / loop, per column.
awk -v pairs="$pairs" '
    BEGIN { split("mkdir rmdir create open read write close stat access chmod readdir delete", name, " ") }
    $1 == "A" { a++; for (c = 1; c <= 12; c++) kv[a, c] = $(c + 2) }
    $1 == "L" { l++; for (c = 1; c <= 12; c++) lv[l, c] = $(c + 2) }
    function median(arr, n,    i, j, t) {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
            if (arr[j] < arr[i]) { t = arr[i]; arr[i] = arr[j]; arr[j] = t }
        return n % 2 ? arr[(n + 1) / 2] : (arr[n / 2] + arr[n / 2 + 1]) / 2
    }
    END {
        printf "%-8s %12s %12s %8s\n", "op", "kestro/s", "loop/s", "ratio"
        for (c = 1; c <= 12; c++) {
            delete r; delete k; delete q
            for (i = 1; i <= pairs; i++) { r[i] = kv[i, c] / lv[i, c]; k[i] = kv[i, c]; q[i] = lv[i, c] }
            printf "%-8s %12.0f %12.0f %8.3f\n", name[c], median(k, pairs), median(q, pairs), median(r, pairs)
        }
    }' "$work/rows"
