// Telemetry files: version, sizing, opening and the entries, with their
// messages and exit codes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/run_program.h"
#include "tests/test_data/td_support.h"

using tdtest::in_child;

namespace {

// Feeds small telemetry files to the sizing, opening and entry-reading routines and checks the
// globals, return values and messages they give. The fixture resets the shared settings, and its
// helpers write a file, put its path in a global name and raise the matching flag, so the routines
// find their input through globals, not arguments. Cases that should end the process run in a
// forked child, where the exit status and printed text can be compared without stopping the test
// program.
class Telemetry : public tdtest::Settings {
  protected:
    testsupport::ScratchDir dir;

    // The base call comes first because it clears both telemetry flags and compute_time. The
    // counters and file names below are not covered by default_settings(), and as globals they
    // would otherwise carry over from an earlier test in the same process.
    void SetUp() override {
        Settings::SetUp();
        r_traj_ops = w_traj_ops = 0;
        r_traj_fsize = w_traj_fsize = 0;
        r_traj_items = w_traj_items = 0;
        read_traj_filename[0] = write_traj_filename[0] = '\0';
    }
    // The raised flag stays set until the next SetUp, so a test that calls both helpers leaves
    // both files active.
    void read_file_is(const std::string &text) {
        const std::string p = dir.file("r.traj");
        testsupport::write_file(p, text);
        snprintf(read_traj_filename, NAME_LEN, "%s", p.c_str());
        r_traj_flag = 1;
    }
    void write_file_is(const std::string &text) {
        const std::string p = dir.file("w.traj");
        testsupport::write_file(p, text);
        snprintf(write_traj_filename, NAME_LEN, "%s", p.c_str());
        w_traj_flag = 1;
    }
};

TEST_F(Telemetry, ThreeFieldFileWithCommentAndEmptyLine) {
    read_file_is("# offsets\n\n0 4096 5\n4096 4096 5\n");
    traj_vers();
    EXPECT_EQ(r_traj_items, 3);
    r_traj_size();
    EXPECT_EQ(r_traj_ops, 2);
    // The end of the furthest entry: 4096 + 4096 = 8192. The comment and the empty line add no
    // operation.
    EXPECT_EQ(r_traj_fsize, 8192);

    FILE *f = open_r_traj();
    long long size = 0;
    float delay = 0;
    // get_traj returns the offset and hands back length and delay through the pointers. The third
    // field is in milliseconds, so 5 becomes 0.005 seconds.
    EXPECT_EQ(get_traj(f, &size, &delay, 0), 0);
    EXPECT_EQ(size, 4096);
    EXPECT_FLOAT_EQ(delay, 0.005f);
    EXPECT_EQ(get_traj(f, &size, &delay, 0), 4096);
    EXPECT_EQ(size, 4096);
    EXPECT_FLOAT_EQ(delay, 0.005f);
    fclose(f);
}

TEST_F(Telemetry, TwoFieldLinesKeepTheGivenComputeTime) {
    write_file_is("8192 4096\n0 100\n");
    // The size is the highest offset plus length, whatever the order of the lines: 8192 + 4096 =
    // 12288, although the last line ends at byte 100 and the lengths add up to only 4196.
    EXPECT_EQ(w_traj_size(), 12288);
    EXPECT_EQ(w_traj_fsize, 12288);
    EXPECT_EQ(w_traj_ops, 2);
    traj_vers();
    EXPECT_EQ(w_traj_items, 2);

    // The file is reopened for each value so that reading starts again at the first entry. The
    // delay starts at -1, which shows that get_traj stores compute_time even when it is 0.
    for (float given : {0.010f, 0.0f}) {
        compute_time = given;
        FILE *f = open_w_traj();
        long long size = 0;
        float delay = -1;
        EXPECT_EQ(get_traj(f, &size, &delay, 1), 8192);
        EXPECT_EQ(size, 4096);
        EXPECT_EQ(delay, given);
        EXPECT_EQ(get_traj(f, &size, &delay, 1), 0);
        EXPECT_EQ(size, 100);
        fclose(f);
    }
}

TEST_F(Telemetry, TrailingBlankMakesAThirdField) {
    // The blank after 4096 is enough to count three fields. The missing delay then reads as 0 and
    // replaces the compute_time of 0.5 set below.
    read_file_is("0 4096 \n");
    r_traj_size();
    traj_vers();
    EXPECT_EQ(r_traj_items, 3);
    FILE *f = open_r_traj();
    long long size = 0;
    float delay = -1;
    compute_time = 0.5f;
    EXPECT_EQ(get_traj(f, &size, &delay, 0), 0);
    EXPECT_EQ(size, 4096);
    EXPECT_EQ(delay, 0.0f);
    fclose(f);
}

TEST_F(Telemetry, FileWithoutDataLines) {
    read_file_is("# nothing\n\n");
    write_file_is("");  // not looked at once the read file has no data
    // The write flag and name stay set while the file is gone. If traj_vers tried to open it, the
    // whole test program would end with status 174.
    unlink(write_traj_filename);
    traj_vers();
    EXPECT_EQ(r_traj_items, 0);
    EXPECT_EQ(w_traj_items, 0);
    r_traj_size();
    EXPECT_EQ(r_traj_ops, 0);
    EXPECT_EQ(r_traj_fsize, 0);
}

TEST_F(Telemetry, BadLinesStopTheSizing) {
    struct Case {
        const char *text;
        bool read;
        int status;
        const char *out;
    } cases[] = {
        // A line of one field: a failed run, with the status of a bad entry.
        {"# c\n\n5\n", true, 178, "\n\tInvalid read telemetry file entry. Line 3"},
        {"# c\n\n5\n", false, 174, "\n\tInvalid write telemetry file entry. Line 3\n"},
        {"0 1\n1 2 3 4\n", true, 178, "\n\tInvalid read telemetry file. Line 2\n"},
        {"0 1\n1 2 3 4\n", false, 174, "\n\tInvalid write telemetry file entry. Line 2\n"},
        // Entries no record buffer can hold.
        {"0 16777217\n", true, 178, "\n\tInvalid read telemetry file. Line 1\n"},
        {"-4096 4096\n", false, 174, "\n\tInvalid write telemetry file entry. Line 1\n"},
        {"0 -1 3\n", true, 178, "\n\tInvalid read telemetry file. Line 1\n"},
    };
    for (const auto &c : cases) {
        if (c.read)
            read_file_is(c.text);
        else
            write_file_is(c.text);
        auto r = in_child(
            [&] {
                if (c.read)
                    r_traj_size();
                else
                    w_traj_size();
            },
            dir.path());
        EXPECT_EQ(r.status, c.status) << c.text;
        // The abort path may print more after the message.
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.text << "|" << r.out;
    }
}

// Missing, or not a regular file: a FIFO would block the open and a device
// such as /dev/zero would be read for ever.
TEST_F(Telemetry, FilesThatCannotBeOpened) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        void (*fn)();
        // Only open_w_traj ends with 175; the other five cases expect 174.
        int status;
        bool read;
    } cases[] = {
        {[] { r_traj_size(); }, 174, true},
        {[] { w_traj_size(); }, 174, false},
        {[] { open_r_traj(); }, 174, true},
        {[] { open_w_traj(); }, 175, false},
        {[] {
             r_traj_flag = 1;
             traj_vers();
         },
         174, true},
        {[] {
             // Set in the child's copy of memory only. The parent's flags stay 0, so the read flag
             // is clear here and traj_vers gets as far as the write file.
             w_traj_flag = 1;
             traj_vers();
         },
         174, false},
    };
    for (const std::string &path : {dir.file("none"), fifo, std::string("/dev/zero"), dir.path()}) {
        snprintf(read_traj_filename, NAME_LEN, "%s", path.c_str());
        snprintf(write_traj_filename, NAME_LEN, "%s", path.c_str());
        for (const auto &c : cases) {
            const std::string out =
                std::string("Unable to open ") + (c.read ? "read" : "write") + " telemetry file \"" + path + "\"\n";
            auto r = in_child([&] {
                // An expired alarm kills the child with SIGALRM, reported as 128 + 14 = 142, which
                // matches no expected status.
                alarm(10);  // a blocked open or an endless read fails the case
                c.fn();
            });
            EXPECT_EQ(r.status, c.status) << out;
            EXPECT_EQ(r.out, out);
        }
    }
}

TEST_F(Telemetry, EntriesThatEndOrBreakTheRun) {
    struct Case {
        const char *text;
        int status;
        const char *out;
    } cases[] = {
        {"0 4096\n# only a comment follows\n", 178, "\n\n\tEarly end of telemetry file. Results not accurate.\n"},
        {"0 4096\n1 2 3 4\n", 178, "\n\tInvalid entry in telemetry file. > 1 2 3 4\n <\n"},
        {"0 4096\n7\n", 178, "\n\tInvalid entry in telemetry file. > 7\n <\n"},
        {"0 4096\n0 99999999\n", 178, "\n\tInvalid entry in telemetry file. > 0 99999999\n <\n"},
    };
    for (const auto &c : cases) {
        const std::string p = dir.file("e.traj");
        testsupport::write_file(p, c.text);
        auto r = in_child(
            [&] {
                FILE *f = fopen(p.c_str(), "r");
                long long size = 0;
                float delay = 0;
                get_traj(f, &size, &delay, 1);
                // Marks that the first entry was accepted, so the prefix check below proves that
                // the second call ended the run. The child's output is unbuffered, so the mark
                // comes out before the message.
                printf("first ");
                get_traj(f, &size, &delay, 1);
            },
            dir.path());
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.out.rfind(std::string("first ") + c.out, 0), 0u) << c.text << "|" << r.out;
    }
}

}  // namespace
