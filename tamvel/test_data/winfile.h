// The unbuffered, write-through file layer of -+U. It keeps the shape of the
// handle-based interface the tests are written against, and maps it onto a
// descriptor opened with O_DIRECT | O_SYNC.
#pragma once

#include <cstdint>

typedef int HANDLE;  // a descriptor; INVALID_HANDLE_VALUE when the open failed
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
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_POSIX_SEMANTICS = 0x01000000u;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

HANDLE CreateFileA(const char *name, DWORD access, DWORD share, void *security, DWORD disposition,
                   DWORD flags, HANDLE tmpl);
// Returns non-zero on success; *done gets the bytes moved.
BOOL ReadFile(HANDLE h, void *buf, DWORD len, DWORD *done, void *overlapped);
BOOL WriteFile(HANDLE h, const void *buf, DWORD len, DWORD *done, void *overlapped);
// Returns the new position's low 32 bits (0xFFFFFFFF on failure).
DWORD SetFilePointer(HANDLE h, long distance, long *distance_high, DWORD method);
BOOL CloseHandle(HANDLE h);
