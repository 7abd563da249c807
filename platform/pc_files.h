// The program's files by bare name in the show folder, as DOS opened them
// for it: the readers' opening and the replacing of a whole small file, with
// the care a Linux program owes the files (links, crashes, full disks) kept
// here rather than in the system's own code.
#pragma once
#include <cstddef>
#include <cstdio>

// The file opened for reading, or null when there is none to read. DOS had
// only plain files under such names; on Linux a folder, a FIFO or a device
// may stand there, which cannot be read as a file (a FIFO would wait for a
// writer forever), so any of them counts as no file at all, found at once.
std::FILE* pc_open_read(const char* name);

// Replaces the file name with size bytes. When name is a symbolic link, the
// file its chain of links ends at is replaced, but a link is followed only
// where the kernel would follow it for this process: in a sticky folder that
// anyone may write to (/tmp), only a link of the process's own user or of the
// folder's owner. The bytes go to a fresh file beside it, renamed over it once
// written and flushed, so a failed write never costs the old contents; where
// no fresh file can be made, into the file itself. A file that is not a
// regular file, or one the user has made read-only, is not replaced.
// True on success.
bool pc_replace_file(const char* name, const void* bytes, size_t size);
