// The client file of a cluster master: one line per client host with its
// host name, working directory, program path and optional stream file.
// Its fields reach a remote shell's command line, so a field that could add
// an option or a command there is refused with a message naming its line.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/cluster_link/cluster_link.h"
#include "tamvel/ground/config.h"

child_ident child_idents[256];  // the clients of the client file, in file order

namespace {

constexpr int LINE_LEN = 200;        // a line holds up to 199 characters
constexpr int RECORD_TEXT_MAX = 99;  // what a text field of a record carries
int reading_line;                    // line of the file being parsed, 0 outside

bool host_char(unsigned char c) { return isalnum(c) || c == '.' || c == '-' || c == '_'; }

// Characters no shell gives a meaning to inside a word.
bool path_char(unsigned char c) { return isalnum(c) || strchr("/._+,:@%-", c) != nullptr; }

bool good_host(const char *s) {
    if (!*s || *s == '-') return false;
    for (; *s; s++)
        if (!host_char(static_cast<unsigned char>(*s))) return false;
    return true;
}

bool good_path(const char *s) {
    if (!*s || *s == '-') return false;
    for (; *s; s++)
        if (!path_char(static_cast<unsigned char>(*s))) return false;
    return true;
}

[[noreturn]] void refuse(int n, const char *what, const char *value, const char *why) {
    if (reading_line > 0)
        printf("Client file line %d (entry %d): the %s \"%s\" %s\n", reading_line, n, what, value, why);
    else
        printf("Client file entry %d: the %s \"%s\" %s\n", n, what, value, why);
    exit(EXIT_CLIENT_UNSAFE);
}

void check_length(int n, const char *what, const char *value, size_t max) {
    if (strlen(value) > max) {
        char why[64];
        snprintf(why, sizeof why, "is longer than %zu characters", max);
        refuse(n, what, value, why);
    }
}

}  // namespace

int parse_client_line(const char *line, int n) {
    if (line[0] == '#') return 0;
    if (n < 0 || n >= MAXSTREAMS) return 0;
    // The first four words of the line; further words are not looked at.
    char words[4][LINE_LEN] = {};
    int count = 0;
    const char *p = line;
    while (count < 4) {
        while (*p && isspace(static_cast<unsigned char>(*p))) p++;
        if (!*p) break;
        size_t len = 0;
        while (p[len] && !isspace(static_cast<unsigned char>(p[len]))) len++;
        if (len >= LINE_LEN) len = LINE_LEN - 1;
        memcpy(words[count], p, len);
        p += len;
        count++;
    }
    if (count == 0) return 0;  // a blank line names no client
    if (count < 3) {
        printf("Bad Client Identity at entry %d\n", n);
        printf("Client: -> %s  Workdir: -> %s  Execute_path: -> %s \n", words[0], words[1], words[2]);
        exit(EXIT_CLIENT_ENTRY);
    }
    if (count == 4) mfflag++;
    return add_client(n, words[0], words[1], words[2], words[3]);
}

int add_client(int n, const char *host, const char *work_dir, const char *program, const char *file) {
    check_length(n, "host name", host, sizeof child_idents[n].client_host - 1);
    check_length(n, "work directory", work_dir, RECORD_TEXT_MAX);
    check_length(n, "program path", program, sizeof child_idents[n].execute_path - 1);
    check_length(n, "file name", file, RECORD_TEXT_MAX);
    if (!good_host(host)) refuse(n, "host name", host, "begins with \"-\" or holds a character no host name has");
    if (!good_path(work_dir))
        refuse(n, "work directory", work_dir, "begins with \"-\" or holds a character a remote shell would interpret");
    if (!good_path(program))
        refuse(n, "program path", program, "begins with \"-\" or holds a character a remote shell would interpret");

    child_ident &e = child_idents[n];
    memset(&e, 0, sizeof e);
    snprintf(e.client_host, sizeof e.client_host, "%s", host);
    snprintf(e.work_dir, sizeof e.work_dir, "%s", work_dir);
    snprintf(e.execute_path, sizeof e.execute_path, "%s", program);
    snprintf(e.test_file, sizeof e.test_file, "%s", file);
    e.client_number = n;
    return 1;
}

int read_client_file() {
    FILE *fd = fopen(client_filename, "r");
    if (!fd) {
        printf("Unable to open client file \"%s\"\n", client_filename);
        exit(EXIT_CLIENT_OPEN);
    }
    char line[LINE_LEN];
    int count = 0;
    reading_line = 0;
    while (fgets(line, sizeof line, fd)) {
        reading_line++;
        size_t len = strlen(line);
        if (len == sizeof line - 1 && line[len - 1] != '\n') {
            // A longer line would go on as a line of its own.
            int c = getc(fd);
            if (c != '\n' && c != EOF) {
                printf("Client file line %d is longer than %d characters\n", reading_line, LINE_LEN - 1);
                exit(EXIT_CLIENT_UNSAFE);
            }
        }
        if (count == MAXSTREAMS) {
            printf("Too many lines in client file - max of %d supported\n", MAXSTREAMS);
            exit(EXIT_CLIENT_TOO_MANY);
        }
        count += parse_client_line(line, count);
    }
    reading_line = 0;
    fclose(fd);
    return count;
}
