// SOUND.CFG: one 8-byte SoundSetup record, read by the viewer, written by setup.
#include "sound/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {
const char* const SETUP_FILE = "SOUND.CFG";
constexpr int MAX_LINKS = 40;  // as many symbolic links as the kernel follows in one path

// The file a save lands in: SOUND.CFG itself, or, when that is a symbolic
// link, the file its chain of links ends at (which need not exist yet).
// False for a chain that does not end.
bool resolve_links(std::string* path) {
    *path = SETUP_FILE;
    for (int hops = 0; hops <= MAX_LINKS; ++hops) {
        struct stat info;
        if (lstat(path->c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4095) + 1);
        ssize_t length = readlink(path->c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) return false;
        std::string next(target.data(), static_cast<size_t>(length));
        // A relative target counts from the folder that holds the link.
        size_t slash = path->rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = path->substr(0, slash + 1) + next;
        *path = next;
    }
    return false;
}

bool write_record(int fd, const SoundSetup* setup) {
    return pwrite(fd, setup, sizeof(SoundSetup), 0) == static_cast<ssize_t>(sizeof(SoundSetup));
}

// Where no new file can take its place (a folder the user may not write to,
// a shared folder whose sticky bit keeps others' files), the record goes
// into the file itself. The old bytes stay until the write, and a file that
// was longer is cut to the record afterwards.
int save_in_place(const std::string& path, const SoundSetup* setup) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    bool written = write_record(fd, setup) && ftruncate(fd, sizeof(SoundSetup)) == 0 && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    return written ? 0 : 1;
}

// The new file takes the old one's owner as far as this process may give it
// (root any owner, others only a group of their own; else it stays theirs),
// and then its mode.
void keep_owner_and_mode(int fd, const struct stat& old) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        int group_only = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        (void)group_only;
    }
    fchmod(fd, old.st_mode & 07777);
}

// So that the rename itself survives a crash; the old file is safe either way.
void sync_folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}
}  // namespace

int load_sound_setup(SoundSetup* setup) {
    FILE* file = std::fopen(SETUP_FILE, "rb");
    if (file == nullptr) return 1;
    size_t got = std::fread(setup, 1, sizeof(SoundSetup), file);
    std::fclose(file);
    return got == sizeof(SoundSetup) ? 0 : 1;
}

// The record goes to a fresh file beside SOUND.CFG (or beside the file its
// links lead to) and is renamed over it only once it is written, flushed and
// closed: a failed write (a full disk) then never costs the user the settings
// already there.
int save_sound_setup(const SoundSetup* setup) {
    std::string path;
    if (!resolve_links(&path)) return 1;
    struct stat old;
    bool exists = stat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return 1;
    if (exists) {
        if (!S_ISREG(old.st_mode)) return 1;  // a folder or a device is not ours to replace
        // A write-protected SOUND.CFG stays the user's: it is not replaced.
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return 1;
    }
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        // Never reuse a file already there; until it has the old one's mode, only we may read it.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return exists ? save_in_place(path, setup) : 1;
    if (exists) keep_owner_and_mode(fd, old);
    bool written = write_record(fd, setup) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written) {
        unlink(temporary.c_str());
        return 1;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return exists ? save_in_place(path, setup) : 1;
    }
    sync_folder_of(path);
    return 0;
}
