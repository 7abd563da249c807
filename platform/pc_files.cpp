#include "platform/pc_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr int MAX_LINKS = 40;  // as many symbolic links as the kernel follows in one path

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// fs.protected_symlinks: a link in a sticky, world-writable folder is
// followed only when this process's user or the folder's owner owns it.
bool may_follow(const std::string& link, const struct stat& link_info) {
    struct stat folder;
    if (stat(folder_of(link).c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || link_info.st_uid == geteuid() || link_info.st_uid == folder.st_uid;
}

// The file a replacement lands in: name itself, or, when that is a symbolic
// link, the file its chain of links ends at (which need not exist yet).
// False for a chain that does not end or a link that may not be followed.
bool resolve_links(const char* name, std::string* path) {
    *path = name;
    for (int hops = 0; hops <= MAX_LINKS; ++hops) {
        struct stat info;
        if (lstat(path->c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        if (!may_follow(*path, info)) return false;
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4095) + 1);
        const ssize_t length = readlink(path->c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) return false;
        std::string next(target.data(), static_cast<size_t>(length));
        // A relative target counts from the folder that holds the link.
        const size_t slash = path->rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = path->substr(0, slash + 1) + next;
        *path = next;
    }
    return false;
}

bool write_all(int fd, const void* bytes, size_t size) {
    return pwrite(fd, bytes, size, 0) == static_cast<ssize_t>(size);
}

// Where no new file can take its place (a folder the user may not write to,
// a shared folder whose sticky bit keeps others' files), the bytes go into
// the file itself. The old bytes stay until the write, and a file that was
// longer is cut afterwards.
bool replace_in_place(const std::string& path, const void* bytes, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool written = write_all(fd, bytes, size) && ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    return written;
}

// The new file takes the old one's owner as far as this process may give it
// (root any owner, others only a group of their own; else it stays theirs),
// and then its mode.
void keep_owner_and_mode(int fd, const struct stat& old) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] const int group_only = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    fchmod(fd, old.st_mode & 07777);
}

// So that the rename itself survives a crash; the old file is safe either way.
void sync_folder_of(const std::string& path) {
    const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

std::FILE* pc_open_read(const char* name) {
    // Opened without waiting: a FIFO would hold the open until some writer
    // came, and the show with it. Only a plain file is read.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

bool pc_replace_file(const char* name, const void* bytes, size_t size) {
    std::string path;
    if (!resolve_links(name, &path)) return false;
    struct stat old;
    const bool exists = lstat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists) {
        if (!S_ISREG(old.st_mode)) return false;  // a folder or a device is not ours to replace
        // A write-protected file stays the user's: it is not replaced.
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
    }
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        // Never reuse a file already there; until it has the old one's mode, only we may read it.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return exists && replace_in_place(path, bytes, size);
    if (exists) keep_owner_and_mode(fd, old);
    bool written = write_all(fd, bytes, size) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written) {
        unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return exists && replace_in_place(path, bytes, size);
    }
    sync_folder_of(path);
    return true;
}
