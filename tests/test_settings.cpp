// The SOUND.CFG record: its layout, the reader's length rule and the writer's
// promise never to lose a file that is already there.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sound/settings.h"

namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh empty folder, since the file is opened by bare name.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        old_dir = fs::current_path();
        char pattern[] = "/tmp/test_settings_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::current_path(dir);
    }
    void TearDown() override {
        fs::current_path(old_dir);
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }
    static void write_file(const char* name, const std::vector<uint8_t>& bytes) {
        FILE* f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    static std::vector<uint8_t> read_file(const char* name) {
        std::vector<uint8_t> bytes;
        FILE* f = std::fopen(name, "rb");
        if (f == nullptr) return bytes;
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
        return bytes;
    }
    // Every name in the folder other than SOUND.CFG: a temporary left behind.
    std::vector<std::string> strays() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename() != "SOUND.CFG") names.push_back(entry.path().filename());
        return names;
    }
    fs::path old_dir, dir;
};

const std::vector<uint8_t> DEFAULT_BYTES = {0x01, 0x00, 0x20, 0x02, 0x07, 0x01, 0x80, 0x3E};

SoundSetup default_setup() {
    SoundSetup s{};
    s.card = CARD_SB;
    s.port = 0x220;
    s.irq = 7;
    s.dma = 1;
    s.rate = 16000;
    return s;
}

// Runs body in a child process (for limits and identities that must not leak
// into the test process) and returns the child's exit status.
template <typename F>
int in_child(F body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace

TEST(SoundSetupRecord, LayoutMatchesTheFile) {
    EXPECT_EQ(sizeof(SoundSetup), 8u);
    EXPECT_EQ(offsetof(SoundSetup, card), 0u);
    EXPECT_EQ(offsetof(SoundSetup, reserved), 1u);
    EXPECT_EQ(offsetof(SoundSetup, port), 2u);
    EXPECT_EQ(offsetof(SoundSetup, irq), 4u);
    EXPECT_EQ(offsetof(SoundSetup, dma), 5u);
    EXPECT_EQ(offsetof(SoundSetup, rate), 6u);
    SoundSetup s = default_setup();
    EXPECT_EQ(std::memcmp(&s, DEFAULT_BYTES.data(), 8), 0);
}

TEST_F(SettingsFile, LoadTakesTheFirstEightBytesOrFails) {
    struct Case {
        size_t size;
        int result;
    } cases[] = {{9, 0}, {8, 0}, {7, 1}, {0, 1}, {64, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> bytes(c.size);
        for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
        write_file("SOUND.CFG", bytes);
        SoundSetup s;
        std::memset(&s, 0x55, sizeof s);
        EXPECT_EQ(load_sound_setup(&s), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::memcmp(&s, bytes.data(), 8), 0);
        }
    }
}

TEST_F(SettingsFile, LoadFailsWithoutAFileAndLeavesNoneOpen) {
    SoundSetup s{};
    EXPECT_EQ(load_sound_setup(&s), 1);
    fs::create_directory("SOUND.CFG");
    EXPECT_EQ(load_sound_setup(&s), 1);
    fs::remove("SOUND.CFG");
    write_file("SOUND.CFG", {1, 2, 3});
    // A descriptor left open on a failed path would show as a gap here.
    int before = open("/dev/null", O_RDONLY);
    close(before);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(load_sound_setup(&s), 1);
    write_file("SOUND.CFG", DEFAULT_BYTES);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(load_sound_setup(&s), 0);
    int after = open("/dev/null", O_RDONLY);
    close(after);
    EXPECT_EQ(before, after);
}

TEST_F(SettingsFile, SaveWritesTheRecordAndLoadReadsItBack) {
    SoundSetup s = default_setup();
    ASSERT_EQ(save_sound_setup(&s), 0);
    EXPECT_EQ(read_file("SOUND.CFG"), DEFAULT_BYTES);
    EXPECT_TRUE(strays().empty());

    // Overwrites a longer file whole, and every byte, card codes over 5 included,
    // is stored as given: what such a card means is the kit's concern.
    write_file("SOUND.CFG", std::vector<uint8_t>(100, 0xEE));
    SoundSetup odd{};
    odd.card = 200;
    odd.reserved = 0x99;
    odd.port = 0x280;
    odd.irq = 15;
    odd.dma = 3;
    odd.rate = 44100;
    ASSERT_EQ(save_sound_setup(&odd), 0);
    std::vector<uint8_t> expect = {200, 0x99, 0x80, 0x02, 15, 3, 0x44, 0xAC};
    EXPECT_EQ(read_file("SOUND.CFG"), expect);
    SoundSetup back{};
    ASSERT_EQ(load_sound_setup(&back), 0);
    EXPECT_EQ(std::memcmp(&back, &odd, 8), 0);
    EXPECT_TRUE(strays().empty());
}

TEST_F(SettingsFile, SaveIgnoresAStaleTemporaryOfTheSameName) {
    for (int i = 0; i < 3; ++i)
        write_file(("SOUND.CFG.tmp-" + std::to_string(getpid()) + "-" + std::to_string(i)).c_str(),
                   {9, 9});
    SoundSetup s = default_setup();
    ASSERT_EQ(save_sound_setup(&s), 0);
    EXPECT_EQ(read_file("SOUND.CFG"), DEFAULT_BYTES);
    EXPECT_EQ(strays().size(), 3u);  // other files are not ours to remove
}

TEST_F(SettingsFile, SaveIntoADirectoryNamedSoundCfgFailsAndLeavesIt) {
    fs::create_directory("SOUND.CFG");
    write_file("SOUND.CFG/inside", {1});
    SoundSetup s = default_setup();
    EXPECT_NE(save_sound_setup(&s), 0);
    EXPECT_TRUE(fs::is_directory("SOUND.CFG"));
    EXPECT_TRUE(fs::exists("SOUND.CFG/inside"));
    EXPECT_TRUE(strays().empty());
}

// What a save does to each kind of SOUND.CFG a user may have. The saver is an
// ordinary user (as root, the tests take uid 65534 for it, so that modes
// count), or root for the rows that say so; files made "for the user" belong
// to that user. Rows that need a second identity run only as root.
TEST_F(SettingsFile, SaveOverEachKindOfFile) {
    const bool root = geteuid() == 0;
    const uid_t user = root ? 65534 : geteuid();
    const gid_t group = root ? 65534 : getegid();
    const std::vector<uint8_t> old = {5, 0, 0x40, 0x02, 11, 3, 0x44, 0xAC, 0xEE, 0xEE, 0xEE, 0xEE};
    const fs::path store = dir / "store";
    auto file_for = [&](const fs::path& name, mode_t mode, bool users = true) {
        write_file(name.c_str(), old);
        chmod(name.c_str(), mode);
        if (root && users && chown(name.c_str(), user, group) != 0) ADD_FAILURE() << "chown " << name;
    };
    auto users_link = [&](const fs::path& target, const fs::path& link) {
        fs::create_symlink(target, link);
        if (root && lchown(link.c_str(), user, group) != 0) ADD_FAILURE() << "lchown " << link;
    };
    auto store_folder = [&] {
        fs::create_directory(store);
        chmod(store.c_str(), 0777);
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        mode_t folder_mode;
        bool needs_root;  // a file of another owner, or root saving
        bool by_root;
        bool saved;
        const char* holder;  // the file that holds the record afterwards
        mode_t mode;         // and its mode
        bool users;          // and whether the user owns it (else root)
    };
    const Case cases[] = {
        {"the user's file keeps its mode", [&] { file_for("SOUND.CFG", 0640); }, 0777, false, false, true,
         "SOUND.CFG", 0640, true},
        {"the user's file saved by root keeps its owner and mode", [&] { file_for("SOUND.CFG", 0664); }, 0755,
         true, true, true, "SOUND.CFG", 0664, true},
        {"a link, through a relative link in another folder", [&] {
             store_folder();
             file_for(store / "real.cfg", 0600);
             fs::create_symlink("real.cfg", store / "inner.lnk");
             fs::create_symlink("store/inner.lnk", "SOUND.CFG");
         },
         0777, false, false, true, "store/real.cfg", 0600, true},
        {"an absolute link", [&] {
             store_folder();
             file_for(store / "real.cfg", 0644);
             fs::create_symlink(store / "real.cfg", "SOUND.CFG");
         },
         0555, false, false, true, "store/real.cfg", 0644, true},
        {"a link to a file not there yet", [&] {
             store_folder();
             fs::create_symlink("store/new.cfg", "SOUND.CFG");
         },
         0777, false, false, true, "store/new.cfg", 0644, true},
        {"no file", [] {}, 0777, false, false, true, "SOUND.CFG", 0644, true},
        {"the user's file in a read-only folder is written in place", [&] { file_for("SOUND.CFG", 0604); }, 0555,
         false, false, true, "SOUND.CFG", 0604, true},
        {"root's writable file in a sticky shared folder is written in place",
         [&] { file_for("SOUND.CFG", 0666, false); }, 01777, true, false, true, "SOUND.CFG", 0666, false},
        {"no file in a read-only folder", [] {}, 0555, false, false, false, "SOUND.CFG", 0, true},
        {"a write-protected file in a writable folder", [&] { file_for("SOUND.CFG", 0444); }, 0777, false, false,
         false, "SOUND.CFG", 0444, true},
        {"a write-protected file in a read-only folder", [&] { file_for("SOUND.CFG", 0444); }, 0555, false,
         false, false, "SOUND.CFG", 0444, true},
        {"root's file in a read-only folder", [&] { file_for("SOUND.CFG", 0644, false); }, 0555, true, false,
         false, "SOUND.CFG", 0644, false},
        {"a link to itself", [] { fs::create_symlink("SOUND.CFG", "SOUND.CFG"); }, 0777, false, false, false,
         "SOUND.CFG", 0, true},
        // In a sticky folder anyone may write to, a link is followed only
        // where the kernel would follow it: another user's link planted there
        // must not lead root's save into root's own files.
        {"another user's link in a sticky shared folder is not followed by root", [&] {
             store_folder();
             file_for(store / "real.cfg", 0600, false);
             users_link(store / "real.cfg", "SOUND.CFG");
         },
         01777, true, true, false, "store/real.cfg", 0600, false},
        {"the saver's own link in a sticky shared folder is followed", [&] {
             store_folder();
             file_for(store / "real.cfg", 0644);
             users_link(store / "real.cfg", "SOUND.CFG");
         },
         01777, true, false, true, "store/real.cfg", 0644, true},
        {"the folder owner's link in a sticky shared folder is followed", [&] {
             store_folder();
             file_for(store / "real.cfg", 0644);
             fs::create_symlink(store / "real.cfg", "SOUND.CFG");
         },
         01777, true, false, true, "store/real.cfg", 0644, true},
        {"another user's link in a folder that is not sticky is followed", [&] {
             store_folder();
             file_for(store / "real.cfg", 0644);
             users_link(store / "real.cfg", "SOUND.CFG");
         },
         0777, true, true, true, "store/real.cfg", 0644, true},
    };
    // Every path under the folder, to see that a save leaves nothing behind.
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) names.push_back(entry.path());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && !root) {
            std::printf("[  SKIPPED ] %s: needs root\n", c.what);
            continue;
        }
        chmod(dir.c_str(), 0700);
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        c.prepare();
        const fs::path holder = dir / c.holder;
        std::vector<std::string> before = listing();
        std::vector<std::string> expected_names = before;
        if (c.saved && std::find(before.begin(), before.end(), holder.string()) == before.end())
            expected_names.push_back(holder.string());
        std::sort(expected_names.begin(), expected_names.end());
        bool link = fs::is_symlink("SOUND.CFG");
        chmod(dir.c_str(), c.folder_mode);
        bool by_root = c.by_root;
        int result = in_child([by_root] {
            umask(022);
            if (geteuid() == 0 && !by_root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                return 2;
            SoundSetup s = default_setup();
            return save_sound_setup(&s);
        });
        chmod(dir.c_str(), 0700);
        EXPECT_EQ(result, c.saved ? 0 : 1);
        EXPECT_EQ(listing(), expected_names);  // no temporary left behind
        EXPECT_EQ(fs::is_symlink("SOUND.CFG"), link);
        struct stat info;
        bool there = stat(holder.c_str(), &info) == 0;
        EXPECT_EQ(there, c.saved || c.mode != 0);
        if (there) {
            EXPECT_EQ(read_file(holder.c_str()), c.saved ? DEFAULT_BYTES : old);
            EXPECT_EQ(info.st_mode & 07777, c.mode);
            EXPECT_EQ(info.st_uid, c.users ? user : 0);
        }
    }
}

TEST_F(SettingsFile, SaveWhoseWriteFailsKeepsTheOldFile) {
    const std::vector<uint8_t> old = {4, 0, 0x20, 0x02, 5, 1, 0x22, 0x56};
    write_file("SOUND.CFG", old);
    int result = in_child([] {
        // Files may grow to 4 bytes only: the write of the record fails (a full disk).
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4, 4};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        SoundSetup s = default_setup();
        return save_sound_setup(&s) != 0 ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file("SOUND.CFG"), old);
    EXPECT_TRUE(strays().empty());
}
