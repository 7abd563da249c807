// The per-user show folder: where it is, when a folder counts as the show's,
// where the installed data files are found, and how the folder is made and
// kept up to date.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/show_folder.h"

namespace fs = std::filesystem;

namespace {

class ShowFolder : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override {
        char pattern[] = "/tmp/show_folder_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }

    static void write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // An installation of the data files: every file named by the show, and its default settings.
    fs::path make_data(const std::string& name) {
        fs::path data = root / name;
        for (const char* file : {"TITLE1.DAT", "00000013.DAT", "teasreel.fon", "TEASREEL.DSM", "BOOM.WAV"})
            write(data / file, std::string("data of ") + file);
        write(data / "SOUND.CFG", std::string("\x01\x00\x20\x02\x07\x01\x80\x3e", 8));
        return data;
    }
};

struct Environment {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    const char* folder;
};

TEST_F(ShowFolder, IsUnderXdgDataHomeOrHome) {
    const Environment cases[] = {
        {"/x/data", "/home/ann", "/x/data/teasreel"},
        {nullptr, "/home/ann", "/home/ann/.local/share/teasreel"},
        {"", "/home/ann", "/home/ann/.local/share/teasreel"},          // empty: as unset
        {"relative/data", "/home/ann", "/home/ann/.local/share/teasreel"},  // relative: ignored
        {nullptr, "/home/ann/", "/home/ann/.local/share/teasreel"},
        {nullptr, "/", "/.local/share/teasreel"},
        {nullptr, "relative", ""},
    };
    for (const Environment& c : cases) {
        if (c.xdg != nullptr) setenv("XDG_DATA_HOME", c.xdg, 1); else unsetenv("XDG_DATA_HOME");
        if (c.home != nullptr) setenv("HOME", c.home, 1); else unsetenv("HOME");
        EXPECT_EQ(per_user_show_folder(), c.folder) << "XDG_DATA_HOME=" << (c.xdg ? c.xdg : "(unset)")
                                                    << " HOME=" << (c.home ? c.home : "(unset)");
    }
    // Without HOME, the user's home from the password database.
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    std::string folder = per_user_show_folder();
    EXPECT_FALSE(folder.empty());
    EXPECT_EQ(folder.substr(folder.size() - 22), "/.local/share/teasreel");
}

TEST_F(ShowFolder, AFolderIsTheShowsWhenItHoldsAnyOfItsDataFiles) {
    EXPECT_FALSE(holds_show_data(root.string()));
    write(root / "SOUND.CFG", "12345678");  // setup's file alone is no show
    write(root / "README", "");
    EXPECT_FALSE(holds_show_data(root.string()));
    write(root / "INFO5.DAT", "x");
    EXPECT_TRUE(holds_show_data(root.string()));
    EXPECT_FALSE(holds_show_data((root / "missing").string()));
}

TEST_F(ShowFolder, DataFilesAreFoundBesideTheProgramOrInShareBesideItsBin) {
    // A build tree or an unpacked copy: the data sit beside the program.
    fs::path beside = make_data("dist");
    EXPECT_EQ(installed_data_folder((beside / "teasreel").string()), beside.string());
    // An installation under any prefix: PREFIX/bin/teasreel and PREFIX/share/teasreel.
    fs::path prefix = root / "prefix";
    fs::path share = make_data("prefix/share/teasreel");
    fs::create_directories(prefix / "bin");
    EXPECT_EQ(installed_data_folder((prefix / "bin" / "teasreel").string()), share.string());
    // Debian's /usr/games finds /usr/share/teasreel the same way.
    fs::create_directories(prefix / "games");
    EXPECT_EQ(installed_data_folder((prefix / "games" / "teasreel").string()), share.string());
    // A program with no data anywhere near it.
    fs::create_directories(root / "lonely" / "bin");
    std::string found = installed_data_folder((root / "lonely" / "bin" / "teasreel").string());
    EXPECT_TRUE(found.empty() || holds_show_data(found)) << found;
    EXPECT_NE(found.rfind(root.string(), 0), 0u) << found;
}

TEST_F(ShowFolder, FirstStartLinksTheDataAndCopiesTheDefaultSettings) {
    fs::path data = make_data("share/teasreel");
    fs::path folder = root / "home/.local/share/teasreel";
    std::string error;
    ASSERT_TRUE(prepare_show_folder(folder.string(), data.string(), &error)) << error;
    for (const char* file : {"TITLE1.DAT", "00000013.DAT", "teasreel.fon", "TEASREEL.DSM", "BOOM.WAV"}) {
        ASSERT_TRUE(fs::is_symlink(folder / file)) << file;
        EXPECT_EQ(fs::read_symlink(folder / file), data / file);
    }
    // Names the installation lacks get no dangling link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "INFO1.DAT")));
    // The settings are a file of the user's own, which setup can overwrite.
    EXPECT_FALSE(fs::is_symlink(folder / "SOUND.CFG"));
    EXPECT_EQ(read(folder / "SOUND.CFG"), read(data / "SOUND.CFG"));
    EXPECT_TRUE(holds_show_data(folder.string()));
    // The parents made for it are the user's alone.
    struct stat st;
    ASSERT_EQ(stat((root / "home/.local").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ShowFolder, LaterStartsKeepTheUsersFilesAndFollowTheInstallation) {
    fs::path old_data = make_data("old/share/teasreel");
    fs::path new_data = make_data("new/share/teasreel");
    fs::path folder = root / "user";
    std::string error;
    ASSERT_TRUE(prepare_show_folder(folder.string(), old_data.string(), &error)) << error;
    // The user's choices: other settings, a picture of their own in place of a link.
    write(folder / "SOUND.CFG", "SB16 44k");
    fs::remove(folder / "TITLE1.DAT");
    write(folder / "TITLE1.DAT", "my own title");
    fs::remove(folder / "BOOM.WAV");  // a link the user removed comes back

    ASSERT_TRUE(prepare_show_folder(folder.string(), new_data.string(), &error)) << error;
    EXPECT_EQ(read(folder / "SOUND.CFG"), "SB16 44k");
    EXPECT_EQ(read(folder / "TITLE1.DAT"), "my own title");
    EXPECT_EQ(fs::read_symlink(folder / "BOOM.WAV"), new_data / "BOOM.WAV");
    // Links to the installation the program no longer comes from are pointed at its own.
    EXPECT_EQ(fs::read_symlink(folder / "TEASREEL.DSM"), new_data / "TEASREEL.DSM");
    // Nothing of the renaming is left behind.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
}

TEST_F(ShowFolder, AFolderThatCannotBeMadeIsAnError) {
    fs::path data = make_data("data");
    write(root / "file", "not a folder");
    std::string error;
    EXPECT_FALSE(prepare_show_folder((root / "file").string(), data.string(), &error));
    EXPECT_NE(error.find("file"), std::string::npos) << error;
    EXPECT_FALSE(prepare_show_folder((root / "file" / "teasreel").string(), data.string(), &error));

    if (geteuid() != 0) {  // root writes anywhere
        fs::create_directories(root / "locked");
        fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        error.clear();
        EXPECT_FALSE(prepare_show_folder((root / "locked" / "teasreel").string(), data.string(), &error));
        EXPECT_NE(error.find("locked"), std::string::npos) << error;
    }
}

// A home where the folder cannot be made (read-only, full, or a file in the
// way) still runs the show: from the installed files, with a note saying why.
TEST_F(ShowFolder, WhereTheFolderCannotBeMadeTheInstalledFilesAreUsed) {
    fs::path data = make_data("share/teasreel");
    write(root / "home/.local", "a file where the folder would go");
    const fs::path folder = root / "home/.local/share/teasreel";
    std::string note;
    EXPECT_EQ(choose_show_folder(folder.string(), data.string(), &note), data.string());
    EXPECT_NE(note.find(".local"), std::string::npos) << note;
    EXPECT_NE(note.find(data.string()), std::string::npos) << note;
    EXPECT_EQ(note.find('\n'), std::string::npos) << note;

    const fs::path good = root / "home2/.local/share/teasreel";
    EXPECT_EQ(choose_show_folder(good.string(), data.string(), &note), good.string());
    EXPECT_EQ(note, "");
}

// A SOUND.CFG link whose file is gone is made a file with the default
// settings again, which setup can save into; a link that leads to a file
// stays the user's choice.
TEST_F(ShowFolder, ADanglingSettingsLinkBecomesAFileAgain) {
    fs::path data = make_data("data");
    fs::path folder = root / "user";
    std::string error;
    ASSERT_TRUE(prepare_show_folder(folder.string(), data.string(), &error)) << error;
    fs::remove(folder / "SOUND.CFG");
    fs::create_symlink(root / "gone/SOUND.CFG", folder / "SOUND.CFG");
    ASSERT_TRUE(prepare_show_folder(folder.string(), data.string(), &error)) << error;
    EXPECT_FALSE(fs::is_symlink(folder / "SOUND.CFG"));
    EXPECT_EQ(read(folder / "SOUND.CFG"), read(data / "SOUND.CFG"));

    write(root / "elsewhere.cfg", "mine");
    fs::remove(folder / "SOUND.CFG");
    fs::create_symlink(root / "elsewhere.cfg", folder / "SOUND.CFG");
    ASSERT_TRUE(prepare_show_folder(folder.string(), data.string(), &error)) << error;
    EXPECT_TRUE(fs::is_symlink(folder / "SOUND.CFG"));
    EXPECT_EQ(read(root / "elsewhere.cfg"), "mine");
}

// setup's last line says where it saved SOUND.CFG, and only when it did.
TEST_F(ShowFolder, SetupsLineFollowsOnlyASave) {
    const fs::path settings = root / "user/SOUND.CFG";
    write(settings, "old");
    struct stat before;
    ASSERT_EQ(stat(settings.c_str(), &before), 0);
    EXPECT_EQ(saved_settings_line(settings.string(), true, before), "");  // aborted: the file is as it was

    const fs::path fresh = root / "user/fresh";
    write(fresh, "new settings");
    fs::rename(fresh, settings);  // a save puts a new file in its place
    const std::string line = saved_settings_line(settings.string(), true, before);
    EXPECT_EQ(line.rfind("SOUND.CFG is in " + (root / "user").string() + ": type ", 0), 0u) << line;
    EXPECT_EQ(line.back(), '\n');

    struct stat none {};
    const fs::path missing = root / "other/SOUND.CFG";
    EXPECT_EQ(saved_settings_line(missing.string(), false, none), "");  // no file before, none after
    write(missing, "first save");
    EXPECT_NE(saved_settings_line(missing.string(), false, none), "");
}

}  // namespace
