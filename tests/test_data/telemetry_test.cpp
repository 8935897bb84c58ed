// Telemetry files: version, sizing, opening and the entries, with their
// messages and exit codes.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/run_program.h"
#include "tests/test_data/td_support.h"

using tdtest::in_child;

namespace {

class Telemetry : public tdtest::Settings {
protected:
    testsupport::ScratchDir dir;

    void SetUp() override {
        Settings::SetUp();
        r_traj_ops = w_traj_ops = 0;
        r_traj_fsize = w_traj_fsize = 0;
        r_traj_items = w_traj_items = 0;
        read_traj_filename[0] = write_traj_filename[0] = '\0';
    }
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
    EXPECT_EQ(r_traj_fsize, 8192);

    FILE *f = open_r_traj();
    long long size = 0;
    float delay = 0;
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
    EXPECT_EQ(w_traj_size(), 12288);
    EXPECT_EQ(w_traj_fsize, 12288);
    EXPECT_EQ(w_traj_ops, 2);
    traj_vers();
    EXPECT_EQ(w_traj_items, 2);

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
        {"# c\n\n5\n", true, 0, "\n\tInvalid read telemetry file entry. Line 3"},
        {"# c\n\n5\n", false, 0, "\n\tInvalid write telemetry file entry. Line 3\n"},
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

TEST_F(Telemetry, FilesThatCannotBeOpened) {
    snprintf(read_traj_filename, NAME_LEN, "%s", dir.file("none.r").c_str());
    snprintf(write_traj_filename, NAME_LEN, "%s", dir.file("none.w").c_str());
    const std::string rmsg = "Unable to open read telemetry file \"" + dir.file("none.r") + "\"\n";
    const std::string wmsg = "Unable to open write telemetry file \"" + dir.file("none.w") + "\"\n";
    struct Case {
        void (*fn)();
        int status;
        const std::string &out;
    } cases[] = {
        {[] { r_traj_size(); }, 174, rmsg}, {[] { w_traj_size(); }, 174, wmsg},
        {[] { open_r_traj(); }, 174, rmsg}, {[] { open_w_traj(); }, 175, wmsg},
        {[] { r_traj_flag = 1; traj_vers(); }, 174, rmsg},
        {[] { w_traj_flag = 1; traj_vers(); }, 174, wmsg},
    };
    for (const auto &c : cases) {
        auto r = in_child(c.fn);
        EXPECT_EQ(r.status, c.status) << c.out;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(Telemetry, EntriesThatEndOrBreakTheRun) {
    struct Case {
        const char *text;
        int status;
        const char *out;
    } cases[] = {
        {"0 4096\n# only a comment follows\n", 0,
         "\n\n\tEarly end of telemetry file. Results not accurate.\n"},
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
                printf("first ");
                get_traj(f, &size, &delay, 1);
            },
            dir.path());
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.out.rfind(std::string("first ") + c.out, 0), 0u) << c.text << "|" << r.out;
    }
}

}  // namespace
