// The client file: entries, comments, the fourth field, the limits, and the
// fields refused because they could change a remote command.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/config.h"
#include "tests/support/in_child.h"
#include "tests/support/run_program.h"

using clustertest::in_child;

namespace {

// Reads the file in a child and prints what it found.
clustertest::ChildResult read_file(const std::string &content) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("clients");
    testsupport::write_file(path, content);
    // A refused file ends the process with a status of its own, so the read runs in a child. Then
    // the output holds only the error message, because the printf calls below are reached only
    // when read_client_file returns.
    return in_child([&] {
        snprintf(client_filename, sizeof client_filename, "%s", path.c_str());
        // Cleared first, so a 1 in the output can only come from this read.
        mfflag = 0;
        int n = read_client_file();
        printf("count=%d mfflag=%d\n", n, mfflag);
        // Three entries at most are printed, which keeps the output short for the file of 256.
        for (int i = 0; i < n && i < 3; i++)
            printf("%d:%s|%s|%s|%s|%d\n", i, child_idents[i].client_host, child_idents[i].work_dir,
                   child_idents[i].execute_path, child_idents[i].test_file, child_idents[i].client_number);
    });
}

// The line must bring its own newline, since nothing is put between the copies.
std::string lines(int n, const std::string &line) {
    std::string s;
    for (int i = 0; i < n; i++) s += line;
    return s;
}

TEST(ClientFile, EntriesCommentsAndTheFourthField) {
    // One entry with a fourth field is enough to set mfflag to 1, even when the next has none and
    // its test_file stays empty. Comments and blank lines take no entry number: node2 after a
    // comment is still entry 1. Tabs and runs of spaces separate fields alike, and words after the
    // fourth are ignored.
    struct Case {
        std::string content;
        std::string out;
    } cases[] = {
        {"node1 /w1 /opt/t\n# a comment\nnode2 /w2 /opt/t\n",
         "count=2 mfflag=0\n0:node1|/w1|/opt/t||0\n1:node2|/w2|/opt/t||1\n"},
        {"node1 /w1 /opt/t /w1/f0\nnode2\t/w2   /opt/t\n",
         "count=2 mfflag=1\n0:node1|/w1|/opt/t|/w1/f0|0\n1:node2|/w2|/opt/t||1\n"},
        {"\n   \nnode1 /w /t f extra words\n", "count=1 mfflag=1\n0:node1|/w|/t|f|0\n"},
        {"10.213.7.2 /w /t\n", "count=1 mfflag=0\n0:10.213.7.2|/w|/t||0\n"},
        {"node1 /w /t", "count=1 mfflag=0\n0:node1|/w|/t||0\n"},  // no final newline
    };
    for (const Case &k : cases) {
        auto r = read_file(k.content);
        EXPECT_EQ(r.status, 0) << k.content;
        EXPECT_EQ(r.out, k.out) << k.content;
    }
}

TEST(ClientFile, Limits) {
    auto r = read_file(lines(256, "n /w /t\n"));
    EXPECT_EQ(r.status, 0);
    // The first 17 characters are exactly "count=256 mfflag=", so the flag's value and the entries
    // after it are not compared.
    EXPECT_EQ(r.out.substr(0, 17), "count=256 mfflag=");

    // The limit counts lines and not entries: the 257th line is only a comment, yet the file is
    // refused.
    r = read_file(lines(256, "n /w /t\n") + "# one line more\n");
    EXPECT_EQ(r.status, EXIT_CLIENT_TOO_MANY);
    EXPECT_EQ(r.out, "Too many lines in client file - max of 256 supported\n");

    // Entries count from 0, so the second line is entry 1. The message shows the fields that were
    // read and leaves the missing program path blank.
    r = read_file("node1 /w /t\nnode2 /w2\n");
    EXPECT_EQ(r.status, EXIT_CLIENT_ENTRY);
    EXPECT_EQ(r.out,
              "Bad Client Identity at entry 1\n"
              "Client: -> node2  Workdir: -> /w2  Execute_path: ->  \n");

    testsupport::ScratchDir dir;
    std::string missing = dir.file("none");
    // The read_file helper always creates its file, so the missing one needs a child of its own.
    r = in_child([&] {
        snprintf(client_filename, sizeof client_filename, "%s", missing.c_str());
        read_client_file();
    });
    EXPECT_EQ(r.status, EXIT_CLIENT_OPEN);
    EXPECT_EQ(r.out, "Unable to open client file \"" + missing + "\"\n");

    // A line of 199 characters is whole; a longer one is not cut into two.
    std::string path199 = "/" + std::string(188, 'p');
    // "node1 /w " is 9 characters and the path 189, so the line has 198, or 199 with its newline.
    // The two extra letters below bring it to 200 before the newline. The accepted path also shows
    // that the 99-character limit on work directories and file names does not apply to program
    // paths.
    r = read_file("node1 /w " + path199 + "\n");
    EXPECT_EQ(r.status, 0) << r.out;
    r = read_file("node1 /w " + path199 + "pp\nnode2 /w /t\n");
    EXPECT_EQ(r.status, EXIT_CLIENT_UNSAFE);
    EXPECT_EQ(r.out, "Client file line 1 is longer than 199 characters\n");
}

TEST(ClientFile, FieldsThatCouldChangeACommandAreRefused) {
    // Each out is only the middle of the message; the loop adds the line and entry numbers around
    // it. PATH=/x is refused because a shell reads such a word before a command as an assignment.
    // The long fields are a slash and 99 letters, 100 characters, one over the limit. The last
    // case shows that a dash is refused only at the start of a field.
    struct Case {
        std::string line;
        std::string out;  // empty: accepted
    } cases[] = {
        {"-oProxyCommand=x /w /t",
         "the host name \"-oProxyCommand=x\" begins with \"-\" or holds a character no host name "
         "has"},
        // Only host characters, but a leading dash: ssh would take it as
        // an option.
        {"-v /w /t", "the host name \"-v\" begins with \"-\" or holds a character no host name has"},
        {"node1;reboot /w /t",
         "the host name \"node1;reboot\" begins with \"-\" or holds a character no host name has"},
        {"root@node1 /w /t", "the host name \"root@node1\" begins with \"-\" or holds a character no host name has"},
        {"node1 /w/$(reboot) /t",
         "the work directory \"/w/$(reboot)\" begins with \"-\" or holds a character a remote "
         "shell would interpret"},
        {"node1 -w /t",
         "the work directory \"-w\" begins with \"-\" or holds a character a remote shell would "
         "interpret"},
        {"node1 /w /opt/t;rm",
         "the program path \"/opt/t;rm\" begins with \"-\" or holds a character a remote shell "
         "would interpret"},
        {"node1 /w `id`",
         "the program path \"`id`\" begins with \"-\" or holds a character a remote shell would "
         "interpret"},
        {"node1 /w -oProxyCommand=x",
         "the program path \"-oProxyCommand=x\" begins with \"-\" or holds a character a remote "
         "shell would interpret"},
        {"node1 /w PATH=/x",
         "the program path \"PATH=/x\" begins with \"-\" or holds a character a remote shell "
         "would interpret"},
        {"node1 /w '/t'",
         "the program path \"'/t'\" begins with \"-\" or holds a character a remote shell would "
         "interpret"},
        {"node1 /" + std::string(99, 'w') + " /t",
         "the work directory \"/" + std::string(99, 'w') + "\" is longer than 99 characters"},
        {"node1 /w /t /" + std::string(99, 'f'),
         "the file name \"/" + std::string(99, 'f') + "\" is longer than 99 characters"},
        {"node-1.example_2 /w-x/y.z_1 /opt/t+1,2:3@4%5", ""},
    };
    for (const Case &k : cases) {
        auto r = read_file("# clients\n" + k.line + "\n");
        if (k.out.empty()) {
            EXPECT_EQ(r.status, 0) << k.line << r.out;
            continue;
        }
        // A line that is too long ends with this same status, so only the text checked next tells
        // which rule refused the entry.
        EXPECT_EQ(r.status, EXIT_CLIENT_UNSAFE) << k.line;
        EXPECT_EQ(r.out, "Client file line 2 (entry 0): " + k.out + "\n");
    }
}

}  // namespace
