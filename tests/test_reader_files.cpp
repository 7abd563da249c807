// Every reader of the program's files meets, under a data file's name,
// something that is not a plain file: a FIFO (which would hold an open until
// some writer came), a folder or a device. Each counts it as no file, at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "graphics/anim.h"
#include "graphics/font.h"
#include "graphics/picture.h"
#include "platform/pc_files.h"
#include "sound/module.h"
#include "sound/sample.h"
#include "sound/settings.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> screen_memory(64000);
PaletteEntry palette[256];

struct Reader {
    const char* name;
    std::function<bool()> reads;  // true when the reader took something as its file
};

const std::vector<Reader>& readers() {
    static const std::vector<Reader> all = {
        {"TITLE1.DAT", [] {
             uint16_t w = 0, h = 0;
             return load_picture("TITLE1.DAT", screen_memory.data(), palette, &w, &h, 64000) != 0;
         }},
        {"ANIM.DAT", [] { return play_animation("ANIM.DAT", screen_memory.data(), 1) != 0; }},
        {"teasreel.fon", [] { return read_font_file("teasreel.fon") != 0; }},
        {"BOOM.WAV", [] {
             SampleRecord* s = load_sample("BOOM.WAV", 0);
             free_sample(s);
             return s != nullptr;
         }},
        {"TEASREEL.DSM", [] {
             ModuleRecord* m = load_module("TEASREEL.DSM", 0);
             free_module(m);
             return m != nullptr;
         }},
        {"SOUND.CFG", [] {
             SoundSetup s{};
             return load_sound_setup(&s) == 0;
         }},
    };
    return all;
}

class ReaderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        old_dir = fs::current_path();
        char pattern[] = "/tmp/test_reader_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::current_path(dir);
    }
    void TearDown() override {
        fs::current_path(old_dir);
        fs::remove_all(dir);
    }
    fs::path old_dir, dir;
};

}  // namespace

TEST_F(ReaderFiles, AFifoIsNoFileAndNeverWaitedOn) {
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        ASSERT_EQ(mkfifo(reader.name, 0600), 0);
        // A writer that comes later: a reader that waited in its open would
        // be held until then, and let through by it.
        std::atomic<bool> done{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([&] {
            const auto comes = start + std::chrono::milliseconds(3000);
            const auto gives_up = comes + std::chrono::seconds(2);
            while (!done && std::chrono::steady_clock::now() < gives_up) {
                if (std::chrono::steady_clock::now() >= comes) {
                    const int fd = open(reader.name, O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        const char byte = '0';
                        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
                        close(fd);
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        EXPECT_FALSE(reader.reads());
        const auto taken = std::chrono::steady_clock::now() - start;
        done = true;
        writer.join();
        // Only a reader that waited for the writer takes this long, however
        // busy the machine.
        EXPECT_LT(taken, std::chrono::milliseconds(3000));
        fs::remove(reader.name);
    }
}

TEST_F(ReaderFiles, AFolderOrADeviceIsNoFile) {
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        fs::create_directory(reader.name);
        EXPECT_FALSE(reader.reads());
        fs::remove(reader.name);
        fs::create_symlink("/dev/zero", reader.name);
        EXPECT_FALSE(reader.reads());
        fs::remove(reader.name);
    }
}

TEST_F(ReaderFiles, APlainFileAndALinkToOneAreRead) {
    {
        std::FILE* f = std::fopen("plain", "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("0123", f);
        std::fclose(f);
    }
    fs::create_symlink("plain", "link");
    for (const char* name : {"plain", "link"}) {
        SCOPED_TRACE(name);
        std::FILE* f = pc_open_read(name);
        ASSERT_NE(f, nullptr);
        char text[8] = {};
        EXPECT_EQ(std::fread(text, 1, sizeof text, f), 4u);
        EXPECT_STREQ(text, "0123");
        std::fclose(f);
    }
    EXPECT_EQ(pc_open_read("none"), nullptr);
}
