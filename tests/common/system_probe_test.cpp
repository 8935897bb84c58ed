// The description every program gives of its machine and file system, and
// the other helpers they share.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/atomic_write.h"
#include "common/csv_cells.h"
#include "common/signal_names.h"
#include "common/system_probe.h"
#include "common/utf8_repair.h"

namespace {

// The last two numbers have no entry and must take the "unknown" fallback. The two lookups after
// the loop start from a path: a directory that does not exist gives that same fallback, not an
// error, and /proc gives the name listed for 0x9FA0, so the test needs procfs mounted there.
TEST(FileSystemNames, EveryKnownMagicAndOneFallback) {
    const struct {
        unsigned long magic;
        const char *name;
    } cases[] = {
        {0xEF53, "ext4"},        {0x58465342, "xfs"},      {0x01021994, "tmpfs"}, {0xFE534D42, "smb2"},
        {0x2011BAB0, "exfat"},   {0x73717368, "squashfs"}, {0x3153464A, "jfs"},   {0x52654973, "reiserfs"},
        {0x47504653, "gpfs"},    {0x0BD00BD0, "lustre"},   {0x9FA0, "proc"},      {0x62656572, "sysfs"},
        {0xDEADBEEF, "unknown"}, {0, "unknown"},
    };
    for (const auto &c : cases) EXPECT_STREQ(c.name, fsbench::magic_name(c.magic)) << std::hex << c.magic;
    EXPECT_EQ("unknown", fsbench::filesystem_type("/no/such/directory"));
    EXPECT_EQ("proc", fsbench::filesystem_type("/proc"));
}

TEST(SignalNames, KnownSignalsAndOneFallback) {
    EXPECT_STREQ("SIGINT", fsbench::signal_name(SIGINT));
    EXPECT_STREQ("SIGTERM", fsbench::signal_name(SIGTERM));
    EXPECT_STREQ("SIGHUP", fsbench::signal_name(SIGHUP));
    EXPECT_STREQ("SIGPIPE", fsbench::signal_name(SIGPIPE));
    EXPECT_STREQ("unknown", fsbench::signal_name(0));
    EXPECT_STREQ("unknown", fsbench::signal_name(1000));
}

// A comma, a quote or a line break puts the cell in quotes, and quotes inside it are doubled. The
// line break itself is kept as it is, and an empty cell stays empty, with no quotes.
TEST(CsvCells, QuotedOnlyWhenTheyMustBe) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"plain", "plain"}, {"a,b", "\"a,b\""}, {"say \"x\"", "\"say \"\"x\"\"\""}, {"l\r\nm", "\"l\r\nm\""}, {"", ""}};
    for (const auto &c : cases) {
        // Starting from "<" shows that csv_cell() appends to the row built so far and does not
        // clear it.
        std::string out = "<";
        fsbench::csv_cell(out, c.in);
        EXPECT_EQ(std::string("<") + c.out, out);
    }
}

TEST(Utf8Repair, BadBytesAreReplacedAndKeptByPointer) {
    nlohmann::json doc = {{"ok", "caf\xC3\xA9"}, {"args", {"x", "a\xFF%b"}}, {"n", 3}};
    nlohmann::json raw = nlohmann::json::object();
    fsbench::make_utf8(doc, "", raw);
    EXPECT_EQ("caf\xC3\xA9", doc["ok"]);
    EXPECT_EQ("a\xEF\xBF\xBD%b", doc["args"][1]);
    // Only the repaired string is listed, under its JSON pointer. The bad byte becomes %FF and the
    // literal percent sign %25, so the original bytes can be told apart and recovered.
    EXPECT_EQ(nlohmann::json({{"/args/1", "a%FF%25b"}}), raw);
    // Overlong, surrogate and truncated sequences are not UTF-8.
    for (const char *bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE2\x82"}) EXPECT_FALSE(fsbench::is_utf8(bad)) << bad;
}

TEST(AtomicWrite, ReplacesTheFileAndNeverFollowsALinkAtTheTemporaryName) {
    char tmpl[] = "/tmp/atomic_write.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string d = tmpl;
    const int dfd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dfd, 0);
    // Someone else's file behind a link planted at the temporary name.
    const std::string victim = d + "/victim";
    FILE *v = fopen(victim.c_str(), "w");
    fputs("theirs", v);
    fclose(v);
    ASSERT_EQ(0, symlink(victim.c_str(), (d + "/doc.json.tmp").c_str()));
    EXPECT_EQ(0, fsbench::write_file_atomically(dfd, "doc.json", "ours\n", 5));
    char buf[16] = {};
    FILE *f = fopen((d + "/doc.json").c_str(), "r");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(5u, fread(buf, 1, sizeof buf, f));
    fclose(f);
    EXPECT_STREQ("ours\n", buf);
    // Still six bytes: a write through the link would have left the five of "ours\n" here.
    f = fopen(victim.c_str(), "r");
    EXPECT_EQ(6u, fread(buf, 1, sizeof buf, f));
    fclose(f);
    // lstat looks at the name itself, so a link left behind would be found too, even a dangling
    // one.
    struct stat st;
    EXPECT_NE(0, lstat((d + "/doc.json.tmp").c_str(), &st)) << "the temporary file is left";
    // A directory that cannot be written: the error, and nothing left.
    EXPECT_EQ(ENOENT, fsbench::write_file_atomically(dfd, "no/such/dir/doc.json", "x", 1));
    // rmdir takes only an empty directory, so both files go first.
    unlink(victim.c_str());
    unlink((d + "/doc.json").c_str());
    close(dfd);
    rmdir(d.c_str());
}

}  // namespace
