// The phases one by one: the tree each leaves, the bits and bytes of its
// files, and each failure it reports, provoked by disturbing the tree
// between phases.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestro/kestro.h"
#include "tests/support/run_program.h"

using testsupport::ScratchDir;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(FILE *f) {
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// Runs fn in a forked child, so a phase that ends the process can be
// watched; returns its exit code and what it printed.
Outcome in_child(const std::function<void()> &fn) {
    fflush(stdout);
    fflush(stderr);
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        setvbuf(stdout, nullptr, _IONBF, 0);
        fn();
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Outcome o;
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
}

std::vector<int> spent_descriptors;

void free_descriptors() {
    for (int fd : spent_descriptors) close(fd);
}

// Leaves two descriptors free: enough to enter a level-1 and a level-2
// directory, so the next open, creat or opendir there fails; once the walk
// lets go of its two, the tree can be removed. They come back when the
// process exits, before anything else runs at exit that may need one (the
// sanitizers do).
void use_up_descriptors() {
    rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &rl);
    spent_descriptors.reserve(64);
    for (int fd; (fd = dup(0)) >= 0;) spent_descriptors.push_back(fd);
    for (int n = 0; n < 2 && !spent_descriptors.empty(); n++) {
        close(spent_descriptors.back());
        spent_descriptors.pop_back();
    }
    atexit(free_descriptors);
}

// Files may grow to 4096 bytes only (room for what the child prints), and
// a write past that returns short instead of ending the process.
void limit_file_size() {
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl;
    getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &rl);
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// Standard output on a device that refuses every write: the messages are
// lost, and their failed writes must not change the error text shown.
void out_to_full_device() {
    int fd = open("/dev/full", O_WRONLY);
    if (fd >= 0) dup2(fd, 1);
}

std::string file_path(int i, int j, int k) {
    return "tamvel_L1_" + std::to_string(i) + "/tamvel_L1_" + std::to_string(i) + "_L2_" + std::to_string(j) +
           "/tamvel_file_" + std::to_string(i) + "_" + std::to_string(j) + "_" + std::to_string(k);
}

std::string level2_path(int i, int j) {
    return "tamvel_L1_" + std::to_string(i) + "/tamvel_L1_" + std::to_string(i) + "_L2_" + std::to_string(j);
}

class KestroPhases : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = open(".", O_RDONLY | O_DIRECTORY);
        old_umask_ = umask(0);
        fresh_dir();
        set_size(1);
    }

    // A new, empty test directory, not yet entered.
    void fresh_dir() {
        if (fchdir(home_) != 0) ADD_FAILURE() << "cannot return to the start directory";
        dir_ = std::make_unique<ScratchDir>();
        thedir = dir_->path().c_str();
        if (test_dir_fd >= 0) close(test_dir_fd);
        test_dir_fd = -1;
        clear_stats();
    }

    void TearDown() override {
        if (fchdir(home_) != 0) ADD_FAILURE() << "cannot return to the start directory";
        close(home_);
        umask(old_umask_);
        if (test_dir_fd >= 0) close(test_dir_fd);
        test_dir_fd = -1;
        dir_.reset();
        free(mbuffer);
        mbuffer = nullptr;
    }

    void set_size(int n) {
        free(mbuffer);
        sz = n;
        mbuffer = static_cast<char *>(malloc(n > 0 ? n : 1));
    }

    // The first four phases of a pass: the files exist after this.
    void build_files(int n) {
        dir_create(n);
        dir_delete(n);
        file_create(n);
    }

    std::string at(const std::string &rel) const { return dir_->file(rel); }

    // Every path of the tree, relative to the test directory.
    std::set<std::string> tree() const {
        std::set<std::string> out;
        for (const std::string &a : dir_->entries()) {
            out.insert(a);
            for (const std::string &b : entries_of(at(a))) {
                out.insert(a + "/" + b);
                for (const std::string &c : entries_of(at(a + "/" + b))) out.insert(a + "/" + b + "/" + c);
            }
        }
        return out;
    }

    static std::vector<std::string> entries_of(const std::string &path) {
        std::vector<std::string> names;
        DIR *d = opendir(path.c_str());
        if (!d) return names;
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
        return names;
    }

    bool is_dir(const std::string &rel) const {
        struct stat st;
        return stat(at(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    mode_t mode_of(const std::string &rel) const {
        struct stat st;
        if (stat(at(rel).c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

    std::unique_ptr<ScratchDir> dir_;
    int home_ = -1;
    mode_t old_umask_ = 0;
};

TEST_F(KestroPhases, DirectoriesAreBuiltAndRemoved) {
    dir_create(2);
    EXPECT_EQ(6, stats[op_mkdir].count);
    std::vector<std::string> want = {"tamvel_L1_0", "tamvel_L1_1"};
    EXPECT_EQ(want, dir_->entries());
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(0777u, mode_of("tamvel_L1_" + std::to_string(i)));
        for (int j = 0; j < 2; j++) {
            EXPECT_TRUE(is_dir(level2_path(i, j)));
            EXPECT_EQ(0777u, mode_of(level2_path(i, j)));
        }
    }
    // The phase leaves us in the test directory, where the next one starts.
    struct stat here, there;
    stat(".", &here);
    stat(thedir, &there);
    EXPECT_EQ(there.st_ino, here.st_ino);

    dir_delete(2);
    EXPECT_EQ(6, stats[op_rmdir].count);
    EXPECT_TRUE(dir_->entries().empty());
}

TEST_F(KestroPhases, FilesHoldTheirBytesAndBits) {
    set_size(5);
    build_files(3);
    EXPECT_EQ(27, stats[op_create].count);
    EXPECT_EQ(27, stats[op_write].count);
    EXPECT_EQ(27, stats[op_close].count);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) {
                std::string p = file_path(i, j, k);
                SCOPED_TRACE(p);
                EXPECT_EQ(0602u, mode_of(p));
                EXPECT_EQ(std::string(5, static_cast<char>(i ^ j ^ k)), testsupport::read_file(at(p)));
            }

    file_stat(3);
    file_read(3);
    file_access(3);
    file_chmod(3);
    EXPECT_EQ(0666u, mode_of(file_path(2, 1, 0)));
    file_readdir(3);
    EXPECT_EQ(9, stats[op_readdir].count);
    file_delete(3);
    EXPECT_EQ(27, stats[op_delete].count);
    EXPECT_TRUE(dir_->entries().empty());
}

TEST_F(KestroPhases, PhaseStartsBestAndWorstAfresh) {
    build_files(1);
    stats[op_stat].best_time = 0;  // as if left from an earlier pass
    stats[op_stat].worst_time = 1e9;
    file_stat(1);
    EXPECT_GT(stats[op_stat].best_time, 0);
    EXPECT_LT(stats[op_stat].worst_time, 1e9);
    EXPECT_LE(stats[op_stat].best_time, stats[op_stat].worst_time);

    file_stat(0);  // nothing timed: only the starting values remain
    EXPECT_EQ(99999.9, stats[op_stat].best_time);
    EXPECT_EQ(0, stats[op_stat].worst_time);
    file_delete(1);
}

// Each changed file gives one line, wherever in the file the change lies,
// and the pass goes on.
TEST_F(KestroPhases, ChangedFileGivesOneMisCompareLine) {
    const int size = 1 << 20;
    for (long offset : {0L, 1L, static_cast<long>(size / 2), static_cast<long>(size - 1)}) {
        SCOPED_TRACE(offset);
        set_size(size);
        build_files(2);
        int fd = open(at(file_path(1, 0, 1)).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        char bad = 'Z';
        ASSERT_EQ(1, pwrite(fd, &bad, 1, offset));
        close(fd);
        // A second file changed in many places still gives one line of its own.
        std::string many(4096, 'Y');
        fd = open(at(file_path(0, 1, 1)).c_str(), O_WRONLY);
        ASSERT_EQ(4096, pwrite(fd, many.data(), many.size(), 1000));
        close(fd);

        Outcome o = in_child([] {
            file_read(2);
            printf("reads %lld\n", stats[op_read].count);
        });
        EXPECT_EQ(0, o.status);
        EXPECT_EQ("Error: Data Mis-compare\nError: Data Mis-compare\nreads 8\n", o.out);

        file_delete(2);
        ASSERT_TRUE(dir_->entries().empty());
    }
}

TEST_F(KestroPhases, UnchangedAndEmptyFilesCompareClean) {
    for (int size : {0, 1, 4096 + 3}) {
        SCOPED_TRACE(size);
        set_size(size);
        build_files(2);
        EXPECT_EQ(std::string(size, '\1'), testsupport::read_file(at(file_path(1, 0, 0))));
        Outcome o = in_child([] { file_read(2); });
        EXPECT_EQ(0, o.status);
        EXPECT_EQ("", o.out);
        file_delete(2);
    }
}

// Every failure a test can bring about: its message, exit code 1, the
// entry and the reason on standard error, and nothing left of what the
// phases made (an entry the run did not make stays). "@" in the texts
// stands for the test directory.
TEST_F(KestroPhases, FailuresStopWithTheirMessage) {
    struct Case {
        const char *name;
        std::function<void()> prepare;  // in this process
        std::function<void()> act;      // in the child that fails
        std::string out;
        std::string err;
        std::set<std::string> left = {};  // what the test directory holds after
        std::function<void()> check = nullptr;
    };
    const std::string f101 = "@/tamvel_L1_1/tamvel_L1_1_L2_0/tamvel_file_1_0_1";
    const std::string gone = ": No such file or directory\n";
    const std::string link = ": a symbolic link, not followed\n";
    auto remove_file = [this] { unlink(at(file_path(1, 0, 1)).c_str()); };
    // A file of someone else's, outside the tree, and a link to it planted
    // in the place of a file of the tree.
    auto plant_file_link = [this] {
        build_files(2);
        testsupport::write_file(at("victim"), "precious");
        chmod(at("victim").c_str(), 0600);
        unlink(at(file_path(1, 0, 1)).c_str());
        EXPECT_EQ(0, symlink(at("victim").c_str(), at(file_path(1, 0, 1)).c_str()));
    };
    auto victim_untouched = [this] {
        EXPECT_EQ("precious", testsupport::read_file(at("victim")));
        EXPECT_EQ(0600u, mode_of("victim"));
    };
    const Case cases[] = {
        {"tree left behind",
         [this] { mkdir(at("tamvel_L1_0").c_str(), 0755); },
         [] { dir_create(2); },
         "Mkdir failed\n",
         "kestro: mkdir @/tamvel_L1_0: File exists\n",
         {"tamvel_L1_0"}},
        {"bare tree left behind at create", [] { dir_create(2); }, [] { file_create(2); }, "Mkdir failed\n",
         "kestro: mkdir @/tamvel_L1_0: File exists\n"},
        {"no descriptor for a new file",
         [] {
             dir_create(2);
             dir_delete(2);
         },
         [] {
             use_up_descriptors();
             file_create(2);
         },
         "Create failed\n", "kestro: create @/tamvel_L1_0/tamvel_L1_0_L2_0/tamvel_file_0_0_0: Too many open files\n"},
        {"write cut short",
         [] {
             dir_create(2);
             dir_delete(2);
         },
         [this] {
             set_size(8192);
             limit_file_size();
             file_create(2);
         },
         "Write failed\n",
         "kestro: write @/tamvel_L1_0/tamvel_L1_0_L2_0/tamvel_file_0_0_0: wrote 4096 of 8192 bytes\n"},
        {"file gone before stat",
         [&] {
             build_files(2);
             remove_file();
         },
         [] { file_stat(2); }, "Stat failed\n", "kestro: stat " + f101 + gone},
        {"file gone before open",
         [&] {
             build_files(2);
             remove_file();
         },
         [] { file_read(2); }, "Open failed\n", "kestro: open " + f101 + gone},
        {"link in place of a file at open",
         plant_file_link,
         [] { file_read(2); },
         "Open failed\n",
         "kestro: open " + f101 + link,
         {"victim"},
         victim_untouched},
        {"link in place of a file at chmod",
         plant_file_link,
         [] { file_chmod(2); },
         "chmod failed\n",
         "what: Too many levels of symbolic links\nkestro: chmod " + f101 + link,
         {"victim"},
         victim_untouched},
        {"link in place of a level-2 directory",
         [this] {
             build_files(2);
             mkdir(at("victim").c_str(), 0700);
             testsupport::write_file(at("victim/keep"), "precious");
             for (int k = 0; k < 2; k++) unlink(at(file_path(0, 1, k)).c_str());
             rmdir(at(level2_path(0, 1)).c_str());
             EXPECT_EQ(0, symlink(at("victim").c_str(), at(level2_path(0, 1)).c_str()));
         },
         [] { file_delete(2); },
         "Cannot enter @/tamvel_L1_0/tamvel_L1_0_L2_1: a symbolic link, not followed\n",
         "",
         {"victim", "victim/keep"},
         [this] { EXPECT_EQ("precious", testsupport::read_file(at("victim/keep"))); }},
        {"file replaced by a directory",
         [this] {
             build_files(2);
             unlink(at(file_path(0, 1, 1)).c_str());
             mkdir(at(file_path(0, 1, 1)).c_str(), 0755);
         },
         [] { file_read(2); }, "Read failed\n",
         "kestro: read @/tamvel_L1_0/tamvel_L1_0_L2_1/tamvel_file_0_1_1: Is a directory\n"},
        {"file gone before access",
         [&] {
             build_files(2);
             remove_file();
         },
         [] { file_access(2); }, "access failed\n", "what: No such file or directory\nkestro: access " + f101 + gone},
        {"file gone before access, output on a full device",
         [&] {
             build_files(2);
             remove_file();
         },
         [] {
             out_to_full_device();
             file_access(2);
         },
         "", "what: No such file or directory\nkestro: access " + f101 + gone},
        {"file gone before chmod, output on a full device",
         [&] {
             build_files(2);
             remove_file();
         },
         [] {
             out_to_full_device();
             file_chmod(2);
         },
         "", "what: No such file or directory\nkestro: chmod " + f101 + gone},
        {"file gone before chmod",
         [&] {
             build_files(2);
             remove_file();
         },
         [] { file_chmod(2); }, "chmod failed\n", "what: No such file or directory\nkestro: chmod " + f101 + gone},
        {"directory cannot be opened", [this] { build_files(2); },
         [] {
             use_up_descriptors();
             file_readdir(2);
         },
         "opendir failed\n", "kestro: opendir @/tamvel_L1_0/tamvel_L1_0_L2_0: Too many open files\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_dir();
        c.prepare();
        Outcome o = in_child(c.act);
        EXPECT_EQ(1, o.status);
        EXPECT_EQ(replace_all(c.out, "@", dir_->path()), o.out);
        EXPECT_EQ(replace_all(c.err, "@", dir_->path()), o.err);
        EXPECT_EQ(c.left, tree()) << "what the phases made must be gone";
        if (c.check) c.check();
    }
}

// A test directory that may be entered but not read is enough: the phases
// only ever change into it.
TEST_F(KestroPhases, TestDirectoryNeedsOnlySearchPermission) {
    const bool root = geteuid() == 0;
    const uid_t nobody = 65534;
    std::string sub = at("sub");
    ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
    if (root) {
        ASSERT_EQ(0, chown(sub.c_str(), nobody, nobody));
        chmod(dir_->path().c_str(), 0711);
    }
    ASSERT_EQ(0, chmod(sub.c_str(), 0300));
    thedir = sub.c_str();
    Outcome o = in_child([root, nobody] {
        if (root && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(99);
        dir_create(2);
        dir_delete(2);
        printf("made %lld removed %lld\n", stats[op_mkdir].count, stats[op_rmdir].count);
    });
    chmod(sub.c_str(), 0700);
    EXPECT_EQ(0, o.status);
    EXPECT_EQ("made 6 removed 6\n", o.out);
    EXPECT_TRUE(entries_of(sub).empty());
}

}  // namespace
