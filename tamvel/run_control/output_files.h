// The files a run writes, checked once the options are read and before the
// first test: a results file may only replace a regular file, and no two
// of the files may be one.
#pragma once

// Refuses a results name that is there and is not a regular file ("Refusing
// NAME: it is a symbolic link, which is not followed.", 94), and any two of
// the test files, the -Q files, -b and the results files that name one file
// (the directory resolved, and by device and inode where the file exists):
// one line naming both options, 17. A results file refused is never written.
void check_output_files();
