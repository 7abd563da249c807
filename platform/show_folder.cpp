#include "platform/show_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// TEASREEL_DATA_FILES, TEASREEL_DATA_DIR, TEASREEL_DATA_FROM_BIN: made by the build.
#include "show_folder_config.h"

namespace {

const char* const data_files[] = {TEASREEL_DATA_FILES};
const char* const SETTINGS_FILE = "SOUND.CFG";
const char* const VIEWER_NAME = "teasreel";

std::string program_name() { return program_invocation_short_name; }

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string own_program_path() {
    std::vector<char> buffer(4096);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return "";
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string current_folder() {
    std::vector<char> buffer(4096);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return "";
    return buffer.data();
}

bool make_folders(const std::string& folder, std::string* error) {
    // Parents that the XDG rules let us make are private to the user.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
        if (mkdir(part.c_str(), slash == std::string::npos ? 0755 : 0700) != 0 && errno != EEXIST) {
            *error = part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) break;
    }
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = folder + ": not a folder";
        return false;
    }
    return true;
}

// The link is made under a temporary name and renamed over the old one, so a
// second program starting at the same moment never finds the name missing.
bool point_link(const std::string& link, const std::string& target, std::string* error) {
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return true;  // the user's own file
        std::vector<char> buffer(target.size() + 2);
        ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
        if (length == static_cast<ssize_t>(target.size()) && target.compare(0, target.size(), buffer.data(), length) == 0)
            return true;
    }
    std::string fresh = link + ".new" + std::to_string(getpid());
    unlink(fresh.c_str());
    if (symlink(target.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), link.c_str()) != 0) {
        *error = link + ": " + std::strerror(errno);
        unlink(fresh.c_str());
        return false;
    }
    return true;
}

// The default settings as a file of the user's own, which setup may overwrite.
bool copy_settings(const std::string& from, const std::string& to, std::string* error) {
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
        // A link whose file is gone would leave setup nothing it could save
        // into: it is made a file of the user's own again.
        if (!S_ISLNK(st.st_mode) || stat(to.c_str(), &st) == 0 || errno != ENOENT) return true;
        unlink(to.c_str());
    }
    FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) return true;  // nothing to copy: the viewer asks for setup
    char bytes[256];
    size_t count = std::fread(bytes, 1, sizeof bytes, in);
    std::fclose(in);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0) {
        if (errno == EEXIST) return true;
        *error = to + ": " + std::strerror(errno);
        return false;
    }
    bool ok = write(out, bytes, count) == static_cast<ssize_t>(count);
    if (close(out) != 0) ok = false;
    if (!ok) {
        *error = to + ": " + std::strerror(errno);
        unlink(to.c_str());
    }
    return ok;
}

// --- the line setup's machine adds -----------------------------------------------------

std::string settings_path;  // SOUND.CFG in the per-user folder, when setup runs there
struct stat settings_before;
bool settings_existed = false;

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// "teasreel" when that name on PATH finds the viewer beside setup, else the
// viewer's whole path.
std::string viewer_command() {
    std::string viewer = folder_of(own_program_path()) + "/" + VIEWER_NAME;
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && access((folder + "/" + VIEWER_NAME).c_str(), X_OK) == 0)
            return same_file(folder + "/" + VIEWER_NAME, viewer) ? VIEWER_NAME : viewer;
        start = end + 1;
    }
    return viewer;
}

// path with the home folder as "~", as a shell takes it.
std::string home_short(const std::string& path) {
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr ? home : "";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base.size() > 1 && path.compare(0, base.size(), base) == 0 && path.size() > base.size() && path[base.size()] == '/')
        return "~" + path.substr(base.size());
    return path;
}

void tell_where_saved() { std::fputs(saved_settings_line(settings_path, settings_existed, settings_before).c_str(), stdout); }

// The folder the program moved into, "" when it stays in the current one.
std::string enter() {
    std::string here = current_folder();
    if (here.empty() || holds_show_data(here)) return "";
    std::string folder = per_user_show_folder();
    if (folder.empty()) {
        std::fprintf(stderr, "%s: no home folder for the show's files; staying in %s\n", program_name().c_str(),
                     here.c_str());
        return "";
    }
    std::string data = installed_data_folder(own_program_path());
    if (data.empty()) {
        std::fprintf(stderr, "%s: cannot find the show's data files (looked beside the program and in %s)\n",
                     program_name().c_str(), TEASREEL_DATA_DIR);
        return "";
    }
    const bool first_start = !exists(folder);
    std::string note;
    const std::string chosen = choose_show_folder(folder, data, &note);
    if (!note.empty()) std::fprintf(stderr, "%s: %s\n", program_name().c_str(), note.c_str());
    if (chdir(chosen.c_str()) != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", program_name().c_str(), chosen.c_str(), std::strerror(errno));
        return "";
    }
    if (chosen != folder) return "";
    if (first_start) std::fprintf(stderr, "%s: made the show folder %s\n", program_name().c_str(), folder.c_str());
    return folder;
}

}  // namespace

std::string saved_settings_line(const std::string& path, bool existed, const struct stat& before) {
    struct stat now;
    if (stat(path.c_str(), &now) != 0) return "";
    const bool changed = !existed || now.st_ino != before.st_ino || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                         now.st_mtim.tv_nsec != before.st_mtim.tv_nsec || now.st_size != before.st_size;
    if (!changed) return "";  // an abort, or a save that failed
    return "SOUND.CFG is in " + home_short(folder_of(path)) + ": type " + home_short(viewer_command()) +
           " to view the slideshow.\n";
}

bool holds_show_data(const std::string& folder) {
    for (const char* name : data_files)
        if (access((folder + "/" + name).c_str(), F_OK) == 0) return true;
    return false;
}

std::string per_user_show_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The XDG rules ignore a relative path here.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/teasreel";
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr ? home : "";
    if (base.empty()) {
        const passwd* user = getpwuid(getuid());
        if (user != nullptr && user->pw_dir != nullptr) base = user->pw_dir;
    }
    if (base.empty() || base[0] != '/') return "";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return (base == "/" ? "" : base) + "/.local/share/teasreel";
}

std::string installed_data_folder(const std::string& program_path) {
    std::vector<std::string> candidates;
    if (!program_path.empty()) {
        std::string bin = folder_of(program_path);
        candidates.push_back(bin);
        candidates.push_back(bin + "/" + TEASREEL_DATA_FROM_BIN);
    }
    candidates.push_back(TEASREEL_DATA_DIR);
    for (const std::string& folder : candidates)
        if (holds_show_data(folder)) {
            char* resolved = realpath(folder.c_str(), nullptr);
            if (resolved == nullptr) continue;
            std::string result = resolved;
            std::free(resolved);
            return result;
        }
    return "";
}

bool prepare_show_folder(const std::string& folder, const std::string& data, std::string* error) {
    if (!make_folders(folder, error)) return false;
    bool ok = true;
    for (const char* name : data_files) {
        // A name the installation lacks is not linked: a link to nothing
        // would read as "file not found" all the same.
        if (access((data + "/" + name).c_str(), F_OK) != 0) continue;
        std::string failure;
        if (!point_link(folder + "/" + name, data + "/" + name, &failure) && ok) {
            *error = failure;
            ok = false;
        }
    }
    std::string failure;
    if (!copy_settings(data + "/" + SETTINGS_FILE, folder + "/" + SETTINGS_FILE, &failure) && ok) {
        *error = failure;
        ok = false;
    }
    return ok;
}

std::string choose_show_folder(const std::string& folder, const std::string& data, std::string* note) {
    note->clear();
    std::string error;
    if (prepare_show_folder(folder, data, &error)) return folder;
    // A half-made folder would lack some of the show's files: the installed
    // ones are all there, and their SOUND.CFG is the default.
    *note = "cannot make the show folder (" + error + "); showing the installed files in " + data +
            " with the default settings";
    return data;
}

void enter_show_folder() { enter(); }

void enter_show_folder_for_setup() {
    std::string folder = enter();
    if (folder.empty()) return;
    settings_path = folder + "/" + SETTINGS_FILE;
    settings_existed = stat(settings_path.c_str(), &settings_before) == 0;
    // setup ends through exit(): this runs after it has given the terminal
    // back and printed its own lines, which stdout still holds.
    std::atexit(tell_where_saved);
}
