// What cmake --install and the Debian package put where, and that the
// programs run from there.
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

bool executable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// The programs of the tree and what each prints for -v.
struct Installed {
    const char *path;
    const char *version_text;
};
const Installed PROGRAMS[] = {
    {"bin/tamvel", "Version $Revision: 3.311 $"},
    {"bin/kestro", "$Revision: 1.41 $"},
};
// Manual pages compressed, as a distribution ships them, beside the
// package's copyright and changelog.
const char *const FILES[] = {"share/man/man1/tamvel.1.gz", "share/man/man1/kestro.1.gz",
                             "share/tamvel/results.schema.json", "share/doc/tamvel/copyright",
                             "share/doc/tamvel/changelog.gz"};

void expect_tree(const std::string &prefix) {
    for (const Installed &p : PROGRAMS) {
        const std::string bin = prefix + "/" + p.path;
        ASSERT_TRUE(executable(bin)) << bin;
        ScratchDir run_dir;
        RunResult v = testsupport::run(bin, {"-v"}, run_dir.path());
        EXPECT_EQ(v.status, 0) << bin;
        EXPECT_NE(v.out.find(p.version_text), std::string::npos) << bin << ":\n" << v.out;
    }
    for (const char *f : FILES) EXPECT_TRUE(testsupport::file_exists(prefix + "/" + f)) << f;
    if (HAVE_REPORT) {
        EXPECT_TRUE(executable(prefix + "/bin/tamvel-report"));
        EXPECT_TRUE(testsupport::file_exists(prefix + "/share/man/man1/tamvel-report.1.gz"));
    }
}

TEST(Install, ProgramsPagesAndSchemaGoUnderThePrefix) {
    ScratchDir prefix;
    RunResult r = testsupport::run(CMAKE_BIN, {"--install", BUILD_DIR, "--prefix", prefix.path()}, prefix.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_tree(prefix.path());
}

TEST(Install, TheDebianPackageUnpacksAndItsProgramsRun) {
    if (!executable("/usr/bin/dpkg-deb") || !executable("/usr/bin/dpkg-shlibdeps"))
        GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps (dpkg-dev) is not installed";
    ScratchDir out;
    RunResult r = testsupport::run(
        CPACK_BIN, {"-G", "DEB", "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B", out.path()},
        out.path(), 240);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string deb = out.file("tamvel_3.311_" DEB_ARCH ".deb");
    ASSERT_TRUE(testsupport::file_exists(deb)) << r.out;

    RunResult info = testsupport::run("/usr/bin/dpkg-deb", {"-f", deb, "Package", "Depends"}, out.path());
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Package: tamvel"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("libc6"), std::string::npos) << "the shared libraries' packages: " << info.out;
    // A laptop's install pulls in no MPI stack: kestro-mpi is a package of its own.
    EXPECT_EQ(info.out.find("mpi"), std::string::npos) << info.out;

    const std::string root = out.file("root");
    RunResult x = testsupport::run("/usr/bin/dpkg-deb", {"-x", deb, root}, out.path());
    ASSERT_EQ(x.status, 0) << x.err;
    expect_tree(root + "/usr");
    EXPECT_FALSE(testsupport::file_exists(root + "/usr/bin/kestro-mpi"));
    std::vector<std::string> debs = {deb};
    if (HAVE_KESTRO_MPI) {
        const std::string mpi_deb = out.file("kestro-mpi_3.311_" DEB_ARCH ".deb");
        ASSERT_TRUE(testsupport::file_exists(mpi_deb)) << r.out;
        debs.push_back(mpi_deb);
        RunResult mi = testsupport::run("/usr/bin/dpkg-deb", {"-f", mpi_deb, "Package", "Depends"}, out.path());
        ASSERT_EQ(mi.status, 0) << mi.err;
        EXPECT_NE(mi.out.find("Package: kestro-mpi"), std::string::npos) << mi.out;
        EXPECT_NE(mi.out.find("tamvel (= 3.311)"), std::string::npos) << mi.out;
        EXPECT_NE(mi.out.find("mpi"), std::string::npos) << "the MPI library's package: " << mi.out;
        const std::string mpi_root = out.file("mpi-root");
        ASSERT_EQ(testsupport::run("/usr/bin/dpkg-deb", {"-x", mpi_deb, mpi_root}, out.path()).status, 0);
        EXPECT_TRUE(executable(mpi_root + "/usr/bin/kestro-mpi"));
        for (const char *f : {"share/man/man1/kestro-mpi.1.gz", "share/doc/kestro-mpi/copyright"})
            EXPECT_TRUE(testsupport::file_exists(mpi_root + "/usr/" + f)) << f;
        EXPECT_FALSE(testsupport::file_exists(mpi_root + "/usr/bin/tamvel"));
    }
    // The programs are stripped; their symbols are in the debug package.
    RunResult file =
        testsupport::run("/usr/bin/file", {root + "/usr/bin/tamvel", root + "/usr/bin/kestro"}, out.path());
    EXPECT_EQ(file.out.find("not stripped"), std::string::npos) << file.out;
    EXPECT_TRUE(testsupport::file_exists(out.file("tamvel-dbgsym_3.311_" DEB_ARCH ".ddeb"))) << r.out;

#if defined(FSBENCH_SANITIZER_BUILD)
    GTEST_SKIP() << "the normal build's package is the one checked with lintian";
#endif
    if (!executable("/usr/bin/lintian"))
        GTEST_SKIP() << "lintian is not installed: the package is not checked against Debian's policy";
    for (const std::string &d : debs) {
        SCOPED_TRACE(d);
        // Informational tags too: the hardening a distribution builds with
        // (bind-now, fortified calls) is noted at that level.
        RunResult lint = testsupport::run("/usr/bin/lintian", {"--tag-display-limit", "0", "-I", d}, out.path(), 240);
        EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
        // No error, no warning, no note of hardening left out. (kestro's
        // usage text says "directorys": its text, kept as it is.)
        std::istringstream tags(lint.out);
        for (std::string l; std::getline(tags, l);) {
            EXPECT_EQ(l.rfind("I: ", 0), 0u) << l;
            EXPECT_EQ(l.find("hardening-"), std::string::npos) << l;
        }
    }
}

}  // namespace
