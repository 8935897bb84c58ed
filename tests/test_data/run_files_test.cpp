// The files a run creates, through the built program: a name someone else
// planted (a symbolic link, a FIFO, a device, a directory) is refused with a
// line that says why and the open's own exit code, nothing behind it is
// touched and the run never blocks; -I opens every test file for direct I/O
// and stops where the file system cannot do it; a test file that cannot be
// removed is reported and fails the run.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/scratch_mount.h"

using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::ScratchMount;

namespace {

const std::vector<std::string> WRITE = {"-s", "64k", "-r", "4", "-i", "0"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// A run that would block for ever on a FIFO is killed after this long.
constexpr int TIMEOUT_S = 20;

struct LinkCase {
    std::vector<std::string> args;
    std::string name;  // the name planted as a link
    int status;
    std::string failure;  // the line of the failing open after the refusal
};

TEST(SafeOpen, SymbolicLinksAreNeverFollowed) {
    const LinkCase cases[] = {
        {WRITE, "tamvel.tmp", 44, "\nCan not open temp file: tamvel.tmp\n"},
        {with(WRITE, {"-f", "data.bin"}), "data.bin", 44, "\nCan not open temp file: data.bin\n"},
        {{"-s", "64k", "-r", "4", "-i", "1", "-w"},
         "tamvel.tmp",
         58,
         "\nCan not open temporary file tamvel.tmp for read\n"},
        {{"-s", "64k", "-r", "4", "-i", "6"}, "tamvel.tmp", 49, "\nCan not fdopen temp file: tamvel.tmp"},
        {with(WRITE, {"-Q"}), "wol.dat", 40, "Unable to open wol.dat\n"},
        {with(WRITE, {"-Q"}), "rwol.dat", 41, "Unable to open rwol.dat\n"},
        {{"-s", "64k", "-r", "4", "-i", "0", "-i", "1", "-Q"}, "rrol.dat", 57, "Unable to open rrol.dat\n"},
    };
    for (const LinkCase &c : cases) {
        for (bool dangling : {false, true}) {
            ScratchDir dir;
            // The link points out of the directory, at a file of someone
            // else's, or at a name that does not exist yet (an open that
            // followed it would create that file).
            ScratchDir theirs;
            const std::string target = theirs.file("precious");
            if (!dangling) testsupport::write_file(target, "keep me\n");
            ASSERT_EQ(symlink(target.c_str(), dir.file(c.name).c_str()), 0);
            RunResult r = testsupport::run_tamvel(c.args, dir.path(), TIMEOUT_S);
            const std::string what = c.name + (dangling ? " (dangling)" : "");
            EXPECT_EQ(r.status, c.status) << what << "\n" << r.out;
            EXPECT_NE(
                r.out.find("\nRefusing " + c.name + ": it is a symbolic link, which is not followed.\n" + c.failure),
                std::string::npos)
                << what << "\n"
                << r.out;
            if (dangling)
                EXPECT_FALSE(testsupport::file_exists(target)) << what;
            else
                EXPECT_EQ(testsupport::read_file(target), "keep me\n") << what;
            // The link is not the run's to remove, and nothing else is left.
            struct stat st;
            EXPECT_EQ(lstat(dir.file(c.name).c_str(), &st), 0) << what;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << what;
            for (const std::string &e : dir.entries())
                EXPECT_TRUE(e == c.name || (e.size() > 4 && e.substr(e.size() - 4) == ".dat"))
                    << what << ": left " << e;
        }
    }
}

// A spreadsheet name that is a link is refused before the run: neither
// written through nor replaced.
TEST(SafeOpen, SpreadsheetNameThatIsALinkIsRefused) {
    ScratchDir dir, theirs;
    const std::string target = theirs.file("precious");
    testsupport::write_file(target, "keep me\n");
    ASSERT_EQ(symlink(target.c_str(), dir.file("x.xls").c_str()), 0);
    RunResult r = testsupport::run_tamvel(with(WRITE, {"-b", "x.xls"}), dir.path(), TIMEOUT_S);
    EXPECT_EQ(r.status, 94) << r.out;
    EXPECT_NE(r.out.find("\nRefusing x.xls: it is a symbolic link, which is not followed.\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(testsupport::read_file(target), "keep me\n");
    struct stat st;
    ASSERT_EQ(lstat(dir.file("x.xls").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"x.xls"}));
}

// Binds a Unix socket at path; the descriptor stays open for the test.
int make_socket(const std::string &path) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
    return s;
}

TEST(SafeOpen, OnlyRegularFilesAreOpenedAndNothingBlocks) {
    struct Case {
        const char *kind;  // what is planted
        std::vector<std::string> args;
        std::string name;
        int status;
        const char *why;
    } cases[] = {
        {"fifo", WRITE, "tamvel.tmp", 44, "a FIFO"},
        {"fifo", {"-s", "64k", "-r", "4", "-i", "1", "-w"}, "tamvel.tmp", 58, "a FIFO"},
        {"fifo", {"-s", "64k", "-r", "4", "-i", "7", "-w"}, "tamvel.tmp", 52, "a FIFO"},
        {"fifo", with(WRITE, {"-Q"}), "wol.dat", 40, "a FIFO"},
        {"socket", WRITE, "tamvel.tmp", 44, "a socket"},
        {"dir", WRITE, "tamvel.tmp", 44, "a directory"},
        {"dir", {"-s", "64k", "-r", "4", "-i", "1", "-w"}, "tamvel.tmp", 58, "a directory"},
        {"device", with(WRITE, {"-f", "/dev/null"}), "/dev/null", 44, "a character device"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        const std::string path = c.name[0] == '/' ? c.name : dir.file(c.name);
        int sock = -1;
        if (!strcmp(c.kind, "fifo")) {
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        } else if (!strcmp(c.kind, "socket")) {
            ASSERT_GE(sock = make_socket(path), 0);
        } else if (!strcmp(c.kind, "dir")) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        }
        RunResult r = testsupport::run_tamvel(c.args, dir.path(), TIMEOUT_S);
        if (sock >= 0) close(sock);
        const std::string what = std::string(c.kind) + " as " + c.name;
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out;
        EXPECT_NE(r.out.find("\nRefusing " + c.name + ": it is " + c.why + ".\n"), std::string::npos) << what << "\n"
                                                                                                      << r.out;
        // What was planted stays as it was; the run adds nothing.
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << what;
        EXPECT_FALSE(S_ISREG(st.st_mode)) << what;
        for (const std::string &e : dir.entries())
            EXPECT_TRUE(e == c.name || (e.size() > 4 && e.substr(e.size() - 4) == ".dat")) << what << ": left " << e;
    }
}

TEST(SafeOpen, DirectIoSaysSoAndStopsWhereTheFileSystemRefusesIt) {
    ScratchDir dir;
    RunResult r = testsupport::run_tamvel(with(WRITE, {"-I"}), dir.path(), TIMEOUT_S);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n\tDirect I/O enabled: test files are opened with O_DIRECT.\n"), std::string::npos);

    ScratchMount ram(dir.file("ram"), "ramfs");
    if (!ram.ok()) GTEST_SKIP() << ScratchMount::skip_reason();
    r = testsupport::run_tamvel(with(WRITE, {"-I", "-f", ram.file("tamvel.tmp")}), dir.path(), TIMEOUT_S);
    EXPECT_EQ(r.status, 44) << r.out;
    EXPECT_NE(r.out.find("\nRefusing " + ram.file("tamvel.tmp") +
                         ": its file system does not support direct I/O (O_DIRECT).\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("tamvel test complete."), std::string::npos);
    EXPECT_FALSE(testsupport::file_exists(ram.file("tamvel.tmp")));
    // Without -I the same file system serves the test.
    r = testsupport::run_tamvel(with(WRITE, {"-f", ram.file("tamvel.tmp")}), dir.path(), TIMEOUT_S);
    EXPECT_EQ(r.status, 0) << r.out;
}

// A directory in which entries can be made but not removed: append-only
// for root (who may remove anything from a directory it cannot write),
// read-only for anyone else. Undone when the object goes away.
class NoRemovalDir {
  public:
    explicit NoRemovalDir(const std::string &path) : path_(path) {
        if (geteuid() != 0) {
            ok_ = chmod(path.c_str(), 0555) == 0;
            return;
        }
        int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_APPEND_FL;
            ok_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) close(fd);
    }
    ~NoRemovalDir() {
        if (!ok_) return;
        if (geteuid() != 0) {
            chmod(path_.c_str(), 0700);
            return;
        }
        int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_APPEND_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) close(fd);
    }
    bool ok() const { return ok_; }

  private:
    std::string path_;
    bool ok_ = false;
};

TEST(RunFiles, TestFileThatCannotBeRemovedFailsTheRun) {
    const std::vector<std::string> cases[] = {
        WRITE,                                // the write test's own emptying removal
        {"-s", "64k", "-r", "4", "-i", "1"},  // the removal after the row
    };
    for (const auto &args : cases) {
        ScratchDir dir;
        // A writable test file of a good size and content is already there.
        RunResult w = testsupport::run_tamvel(with(WRITE, {"-w"}), dir.path());
        ASSERT_EQ(w.status, 0) << w.out;
        NoRemovalDir locked(dir.path());
        if (!locked.ok()) GTEST_SKIP() << "cannot make a directory that keeps its entries here";
        RunResult r = testsupport::run_tamvel(args, dir.path(), TIMEOUT_S);
        EXPECT_EQ(r.status, 95) << args[5] << "\n" << r.out;
        EXPECT_NE(r.out.find("\nUnable to remove tamvel.tmp: "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("tamvel test complete."), std::string::npos) << r.out;
    }
}

}  // namespace
