// web DIR OUT: a show folder shared on the web. The built page (its HTML,
// script and style, the program as teasreel.js and teasreel.wasm) with the
// folder's files, as a folder any static web host serves, or as one HTML file
// with everything inside that plays opened from the file system.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/teasreel_tool/tool.h"

namespace fs = std::filesystem;

namespace {

const char* usage =
    "usage: teasreel-tool web [--page PAGE] DIR OUT\n"
    "       teasreel-tool web [--page PAGE] --single-file DIR OUT.html\n"
    "Shares a show folder on the web. OUT becomes a folder that any static web host\n"
    "serves as it is (the page, the program and DIR's files in OUT/show); with\n"
    "--single-file, one HTML file holding all of it, which also plays opened from the\n"
    "file system. Files of the show that DIR lacks are left out, as the show would\n"
    "be without them (teasreel-tool check DIR says what it does then).\n"
    "\n"
    "  --page PAGE    the built web page (cmake --build build --target web makes\n"
    "                 build/web); default: the web folder beside this program's folder\n"
    "  --single-file  one HTML file instead of a folder\n"
    "\n"
    "Exit status: 0 on success, 1 when the work failed, 2 for a bad command line.\n";

// The built page: the program for the page's own thread (4), and the worker
// with the program built to block in it (8), which a host that isolates the
// page runs instead. One file holds only the first: a page opened from the
// file system is never isolated.
const char* const PAGE_FILES[] = {"index.html",        "teasreel-page.js",   "teasreel-page.css",
                                  "teasreel.js",       "teasreel.wasm",      "teasreel-worker.js",
                                  "teasreel-audio.js", "teasreel-blocking.js", "teasreel-blocking.wasm"};

// Sets *bytes only after the whole file was read. An empty file succeeds with empty bytes:
// inserting nothing sets the fail bit on the string stream, not on in.
bool read_file(const fs::path& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) return false;
    *bytes = all.str();
    return true;
}

bool write_file(const fs::path& path, const std::string& bytes) {
    return replace_file(path.string(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Packs up to three bytes into 24 bits and writes them as four 6-bit digits. A group of n bytes
// gives n + 1 digits, and '=' fills the rest: "M" (0x4D) makes v = 0x4D0000, digits 19 and 16, so
// "TQ==".
std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        // Through uint8_t, as a char of 0x80 or more may be negative and would spread ones over
        // the upper bits.
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (n > 1) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (n > 2) v |= static_cast<uint8_t>(bytes[i + 2]);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// A script's text inside <script>: "</script" (in any case) would end it early.
std::string inline_script(const std::string& text) {
    // Writes such a "</" as "<\/", which means the same inside a JavaScript string or regular
    // expression but is no end tag to the HTML parser.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Eight characters are "</" and the six of "script"; a shorter rest cannot match.
        if (text.compare(i, 2, "</") == 0 && text.size() - i >= 8) {
            std::string word = text.substr(i + 2, 6);
            for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (word == "script") {
                out += "<\\/";
                // Together with the loop's own step this passes both characters of "</"; the word
                // after it is then copied with its case unchanged.
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The page's list of the show's files (show/files.json as the build writes
// it): the names, in order. Only names without a folder are taken.
bool page_file_names(const std::string& json, std::vector<std::string>* names) {
    // Starts at the bracket after "files", so the keys before it are not taken for names. Without
    // that key the first bracket in the text is used.
    size_t at = json.find("\"files\"");
    at = json.find('[', at == std::string::npos ? 0 : at);
    if (at == std::string::npos) return false;
    // Each entry is ["NAME", size] or "NAME": every string is a name.
    for (size_t i = at; i < json.size();) {
        // Jumps from quote to quote, so sizes and brackets are never parsed: after ["A.DAT", 12]
        // the search goes on behind the name and passes over the 12 to the next quote.
        const size_t open = json.find('"', i);
        if (open == std::string::npos) break;
        const size_t close = json.find('"', open + 1);
        if (close == std::string::npos) return false;
        const std::string name = json.substr(open + 1, close - open - 1);
        // One bad name refuses the whole list. The names are joined to folder paths later and must
        // stay directly inside them. Refusing the backslash also refuses JSON escapes, which are
        // not decoded here, and lets the names be written back between quotes as they are.
        if (name.empty() || name.find_first_of("/\\\"") != std::string::npos || name == "." || name == "..")
            return false;
        names->push_back(name);
        i = close + 1;
    }
    return !names->empty();
}

// Takes the running program's path from /proc, or argv[0] against the current folder if that
// fails, and goes up two levels: /x/build/tools/teasreel-tool gives /x/build/web.
fs::path default_page(const char* argv0) {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) self = fs::absolute(argv0, error);
    return self.parent_path().parent_path() / "web";
}

struct Share {
    // In the order of PAGE_FILES. The share functions pick entries by number (0 the HTML, 1 its
    // script, 2 the style, 3 and 4 the program, 8 the blocking program), so reordering that list
    // means changing those numbers too.
    std::string page[std::size(PAGE_FILES)];
    // In the order of the page's list, holding only the files DIR has.
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
};

int share_folder(const std::string& command, const Share& share, const fs::path& out) {
    std::error_code error;
    if (fs::exists(out, error) && !fs::is_directory(out, error))
        return tool_error(command, out.string() + " is a file, not a folder (--single-file makes one file)");
    // Makes OUT along with OUT/show, and folders already there are no error. Sharing again into
    // the same folder replaces files of the same name and leaves others in place.
    fs::create_directories(out / "show", error);
    if (error) return tool_error(command, "cannot make " + (out / "show").string() + ": " + error.message());
    for (size_t i = 0; i < std::size(PAGE_FILES); ++i)
        if (!write_file(out / PAGE_FILES[i], share.page[i]))
            return tool_error(command, "cannot write " + (out / PAGE_FILES[i]).string());
    // The list gives byte sizes for both programs and for each file, for example {"program": 1000,
    // "blocking": 1200, "files": [["A.DAT", 12], ["B.DAT", 7]]} apart from line breaks.
    // page_file_names reads the same form.
    std::string list = "{\"program\": " + std::to_string(share.page[4].size()) +
                       ", \"blocking\": " + std::to_string(share.page[8].size()) + ", \"files\": [";
    for (size_t i = 0; i < share.files.size(); ++i) {
        const auto& [name, bytes] = share.files[i];
        if (!write_file(out / "show" / name, bytes))
            return tool_error(command, "cannot write " + (out / "show" / name).string());
        list += std::string(i ? ",\n  " : "\n  ") + "[\"" + name + "\", " + std::to_string(bytes.size()) + "]";
    }
    list += "\n]}\n";
    // Written last, so a new list appears only once every file it names is in place.
    if (!write_file(out / "show" / "files.json", list))
        return tool_error(command, "cannot write " + (out / "show" / "files.json").string());
    return 0;
}

// Replaces the one place where the page names a file; false when it is not there.
bool replace_once(std::string* html, const std::string& what, const std::string& with) {
    // The text put in is not searched again, so it may itself contain what was looked for.
    const size_t at = html->find(what);
    if (at == std::string::npos) return false;
    html->replace(at, what.size(), with);
    return true;
}

int share_single_file(const std::string& command, const Share& share, const fs::path& out) {
    // Goes into a script element without inline_script: base64 has no '<', and the names hold no
    // slash, so no end tag can arise.
    std::string embedded = "window.teasreelEmbedded = {\"wasm\": \"" + base64(share.page[4]) + "\", \"files\": {";
    for (size_t i = 0; i < share.files.size(); ++i)
        embedded += std::string(i ? ",\n" : "\n") + "\"" + share.files[i].first + "\": \"" + base64(share.files[i].second) + "\"";
    embedded += "}};\n";
    std::string html = share.page[0];
    // The embedded data comes before the page's script, so window.teasreelEmbedded is set by the
    // time that script runs; the program's script follows both. The chain stops at the first tag
    // that is not found, and then nothing is written.
    const bool placed =
        replace_once(&html, "<link rel=\"stylesheet\" href=\"teasreel-page.css\">",
                     "<style>\n" + inline_script(share.page[2]) + "</style>") &&
        replace_once(&html, "<script src=\"teasreel-page.js\"></script>",
                     "<script>\n" + embedded + "</script>\n<script>\n" + inline_script(share.page[1]) +
                         "</script>\n<script>\n" + inline_script(share.page[3]) + "</script>");
    if (!placed) return tool_error(command, "the page's index.html does not name its style and script as the built page does");
    if (!write_file(out, html)) return tool_error(command, "cannot write " + out.string());
    return 0;
}

}  // namespace

// Reads everything into a Share first and writes only afterwards, so a missing page or an empty
// show folder is reported before OUT is touched.
int web_command(int argc, char** argv) {
    const std::string command = "web";
    static const option options[] = {{"help", no_argument, nullptr, 'h'},
                                     {"page", required_argument, nullptr, 'p'},
                                     {"single-file", no_argument, nullptr, 's'},
                                     {nullptr, 0, nullptr, 0}};
    fs::path page_dir = default_page(argv[0]);
    bool single = false;
    // Zero makes glibc's getopt start afresh, whatever an earlier scan of arguments left behind.
    optind = 0;
    // Only -h exists as a short option; 'p' and 's' are just the values returned for the long
    // ones.
    for (int c; (c = getopt_long(argc, argv, "h", options, nullptr)) != -1;) {
        switch (c) {
        case 'h': std::fputs(usage, stdout); return 0;
        case 'p': page_dir = optarg; break;
        case 's': single = true; break;
        default: return usage_error(command, "bad option");
        }
    }
    // getopt_long has moved the operands behind the options by now, so DIR and OUT stand at optind
    // and optind + 1 even if an option was typed after them.
    if (argc - optind != 2) return usage_error(command, "give a show folder and where the page goes");
    const fs::path dir = argv[optind], out = argv[optind + 1];
    std::error_code error;
    if (!fs::is_directory(dir, error)) return tool_error(command, dir.string() + " is not a folder");

    Share share;
    for (size_t i = 0; i < std::size(PAGE_FILES); ++i)
        if (!read_file(page_dir / PAGE_FILES[i], &share.page[i]))
            return tool_error(command, "the web page has no " + (page_dir / PAGE_FILES[i]).string() +
                                           ": build it (cmake --build build --target web) or name it with --page");
    std::string listing;
    std::vector<std::string> names;
    // The page's list decides what is shared: other files in DIR are neither read nor copied.
    if (!read_file(page_dir / "show" / "files.json", &listing) || !page_file_names(listing, &names))
        return tool_error(command, "the web page has no list of the show's files (" +
                                       (page_dir / "show" / "files.json").string() + ")");
    std::vector<std::string> missing;
    for (const std::string& name : names) {
        std::string bytes;
        // A file that exists but cannot be read counts as missing too.
        if (read_file(dir / name, &bytes)) share.files.emplace_back(name, std::move(bytes));
        else missing.push_back(name);
    }
    if (share.files.empty()) return tool_error(command, dir.string() + " holds none of the show's files");
    for (const std::string& name : missing)
        std::fprintf(stderr, "%s %s: note: %s has no %s; the page goes without it, as the show would\n", TOOL_NAME,
                     command.c_str(), dir.string().c_str(), name.c_str());
    return single ? share_single_file(command, share, out) : share_folder(command, share, out);
}
