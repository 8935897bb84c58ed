// The unbuffered, write-through file layer of -+U. It keeps the shape of the
// handle-based interface the tests are written against, and maps it onto a
// descriptor opened with O_DIRECT | O_SYNC. Where the file system refuses
// direct I/O the descriptor stays write-through (O_SYNC) only.
#pragma once

#include <cstdint>

typedef int HANDLE;  // a descriptor; INVALID_HANDLE_VALUE when the open failed (errno kept)
typedef uint32_t DWORD;
typedef int BOOL;

constexpr HANDLE INVALID_HANDLE_VALUE = -1;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_POSIX_SEMANTICS = 0x01000000u;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

HANDLE CreateFileA(const char *name, DWORD access, DWORD share, void *security, DWORD disposition, DWORD flags,
                   HANDLE tmpl);
// Returns 0 on failure (errno set) and non-zero on success; *done gets the
// bytes moved either way. A read stops early only at the end of the file.
BOOL ReadFile(HANDLE h, void *buf, DWORD len, DWORD *done, void *overlapped);
BOOL WriteFile(HANDLE h, const void *buf, DWORD len, DWORD *done, void *overlapped);
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
// Moves the position by distance (a long holds a whole offset here) from the
// origin method; with distance_high, distance gives the low 32 bits and
// *distance_high the high ones, and *distance_high gets the new position's
// high 32 bits. Returns the new position's low 32 bits, or
// INVALID_SET_FILE_POINTER on failure.
DWORD SetFilePointer(HANDLE h, long distance, long *distance_high, DWORD method);
BOOL CloseHandle(HANDLE h);
