// The setup program on the simulated PC: the screen primitives and menus as
// the text cells show them, the menu keys, and the whole flow from scripted
// keys to the SOUND.CFG it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/sim/sim.h"
#include "setup/setup.h"

namespace {

namespace fs = std::filesystem;

struct ProgramExit {
    int status;
};

uint16_t key(const char* name) {
    uint16_t code = 0;
    EXPECT_TRUE(sim_key_code(name, &code)) << name;
    return code;
}

// One key every 20 ms, slower than the retraces that the menu loop waits
// for, so the 15-key type-ahead buffer never overflows.
void script(const std::vector<const char*>& names) {
    uint64_t t = 1000000;
    for (const char* name : names) {
        sim_add_key(t, key(name));
        t += 20000000;
    }
}

// A fresh machine in text mode, every cell a grey space.
void blank_screen() {
    sim_reset();
    reset_text_screen();
}

uint16_t cell(int x, int y) { return pc_text_cells()[y * 80 + x]; }
uint8_t ch(int x, int y) { return cell(x, y) & 0xFF; }
uint8_t attr(int x, int y) { return cell(x, y) >> 8; }

std::string row_text(int x, int y, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(ch(x + static_cast<int>(i), y));
    return text;
}

Menu* const all_menus[] = {&main_menu, &card_menu, &port_menu, &irq_menu, &dma_menu, &rate_menu};

// The menus as the program starts, taken before any test changes them.
const std::vector<Menu>& initial_menus() {
    static const std::vector<Menu> menus = [] {
        std::vector<Menu> copy;
        for (Menu* menu : all_menus) copy.push_back(*menu);
        return copy;
    }();
    return menus;
}

class Setup : public ::testing::Test {
protected:
    void SetUp() override {
        sim_set_exit_handler([](int status) { throw ProgramExit{status}; });
        char pattern[] = "/tmp/test_setup_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        previous = fs::current_path();
        begin_case();
    }
    void TearDown() override {
        fs::current_path(previous);
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(folder, error))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(folder, error);
        sim_set_exit_handler(nullptr);
    }

    // A fresh start for one case of a table: the menus as the program
    // starts, a fresh machine, and an empty folder of its own.
    void begin_case() {
        for (size_t i = 0; i < std::size(all_menus); ++i) *all_menus[i] = initial_menus()[i];
        sim_reset();
        fs::path place = folder / ("case" + std::to_string(cases++));
        fs::create_directory(place);
        fs::current_path(place);
    }

    // Runs the program with the keys; returns what it printed. Every key
    // must have been used.
    std::string run(const std::vector<const char*>& keys) {
        script(keys);
        testing::internal::CaptureStdout();
        try {
            setup_main();
        } catch (const ProgramExit& exit) {
            std::fflush(stdout);
            std::string out = testing::internal::GetCapturedStdout();
            ADD_FAILURE() << "the program ended with status " << exit.status << " waiting for a key; printed:\n"
                          << out;
            return out;
        }
        std::fflush(stdout);
        EXPECT_EQ(sim_keys_pending(), 0u) << "keys left over";
        return testing::internal::GetCapturedStdout();
    }

    fs::path folder, previous;
    int cases = 0;
};

std::vector<uint8_t> file_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const char* const SAVED = "Setup file saved.\nType TEASREEL to view the slideshow.\n";
const char* const ABORTED = "Setup aborted.\n";
const char* const SAVE_FAILED = "Error saviing SOUND.CFG file.\n";

// --- screen primitives ---------------------------------------------------------------

TEST_F(Setup, FillAndFrameDrawOnlyTheirRectangle) {
    blank_screen();
    fill_cells(2, 3, 4, 5, 'x', 0x4E);
    for (int y = 2; y <= 6; ++y)
        for (int x = 1; x <= 5; ++x) {
            bool inside = x >= 2 && x <= 4 && y >= 3 && y <= 5;
            EXPECT_EQ(cell(x, y), inside ? 0x4E78 : 0x0720) << x << "," << y;
        }

    // Empty rectangles and frames without room write nothing.
    fill_cells(10, 0, 9, 0, 'x', 0x4E);
    fill_cells(10, 1, 10, 0, 'x', 0x4E);
    draw_frame(20, 0, 20, 5, &SINGLE_FRAME, 0x1F);
    draw_frame(20, 0, 25, 0, &SINGLE_FRAME, 0x1F);
    for (int x = 0; x < 80; ++x) ASSERT_EQ(cell(x, 0), 0x0720) << x;

    fill_cells(60, 10, 60, 10, 'X', 0x55);  // inside the frame below: cleared by it
    draw_frame(58, 9, 62, 12, &DOUBLE_FRAME, 0x1F);
    const char* expected[] = {"\xC9\xCD\xCD\xCD\xBB", "\xBA   \xBA", "\xBA   \xBA", "\xC8\xCD\xCD\xCD\xBC"};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(row_text(58, 9 + r, 5), expected[r]) << "row " << 9 + r;
        for (int x = 58; x <= 62; ++x) EXPECT_EQ(attr(x, 9 + r), 0x1F);
    }
    EXPECT_EQ(cell(57, 10), 0x0720);
    EXPECT_EQ(cell(63, 10), 0x0720);
}

TEST_F(Setup, WriteStringAndReadKey) {
    blank_screen();
    write_string(78, 4, "ab", 0x71);
    EXPECT_EQ(cell(78, 4), 0x7161);
    EXPECT_EQ(cell(79, 4), 0x7162);
    EXPECT_EQ(cell(0, 5), 0x0720);

    // ASCII when there is one, else the scan code times 256.
    const struct {
        uint16_t bios;
        uint16_t expected;
    } cases[] = {{0x4800, KEY_UP}, {0x5000, KEY_DOWN}, {0x1C0D, KEY_ENTER}, {0x011B, KEY_ESC},
                 {0x320D, 13},     {0x1A1B, 27},       {0x3B00, 0x3B00},    {0x1E61, 'a'}};
    for (const auto& c : cases) sim_add_key(0, c.bios);
    for (const auto& c : cases) EXPECT_EQ(read_key(), c.expected) << std::hex << c.bios;
}

TEST_F(Setup, Backdrop) {
    blank_screen();
    draw_backdrop();
    EXPECT_EQ(cell(40, 12), 0x07B2);
    EXPECT_EQ(cell(0, 23), 0x07B2);
    EXPECT_EQ(cell(79, 3), 0x07B2);
    EXPECT_EQ(row_text(0, 0, 1) + row_text(79, 0, 1) + row_text(0, 2, 1) + row_text(79, 2, 1), "\xC9\xBB\xC8\xBC");
    EXPECT_EQ(ch(1, 0), 0xCD);
    EXPECT_EQ(ch(0, 1), 0xBA);
    EXPECT_EQ(row_text(22, 1, 34), "Digital Sound System Setup Program");
    EXPECT_EQ(ch(21, 1), ' ');
    EXPECT_EQ(ch(56, 1), ' ');
    for (int x = 0; x < 80; ++x)
        for (int y : {0, 1, 2, 24}) ASSERT_EQ(attr(x, y), ATTR_NORMAL) << x << "," << y;

    // The notice: one line in the bottom bar from column 21, blank before it.
    const size_t length = std::strlen(backdrop_notice);
    ASSERT_GT(length, 0u);
    EXPECT_LE(21 + length, 80u);
    EXPECT_EQ(row_text(21, 24, length), backdrop_notice);
    EXPECT_EQ(row_text(0, 24, 21), std::string(21, ' '));
    EXPECT_EQ(row_text(static_cast<int>(21 + length), 24, 80 - 21 - length), std::string(80 - 21 - length, ' '));
}

// --- menus ------------------------------------------------------------------------------

TEST_F(Setup, MenuFramesAreCentred) {
    const struct {
        Menu* menu;
        int left, top, right, bottom;
    } cases[] = {{&main_menu, 29, 10, 50, 13}, {&card_menu, 27, 8, 51, 15}, {&port_menu, 28, 7, 50, 16},
                 {&irq_menu, 28, 7, 50, 16},   {&dma_menu, 27, 10, 52, 14}, {&rate_menu, 27, 7, 52, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.menu->title);
        blank_screen();
        draw_menu(c.menu);
        EXPECT_EQ(cell(c.left, c.top), 0x1FDA);
        EXPECT_EQ(cell(c.right, c.top), 0x1FBF);
        EXPECT_EQ(cell(c.left, c.bottom), 0x1FC0);
        EXPECT_EQ(cell(c.right, c.bottom), 0x1FD9);
        EXPECT_EQ(cell(c.left, c.top + 1), 0x1FB3);
        EXPECT_EQ(cell(c.right, c.bottom - 1), 0x1FB3);
        // Nothing outside the box.
        EXPECT_EQ(cell(c.left - 1, c.top), 0x0720);
        EXPECT_EQ(cell(c.right + 1, c.bottom), 0x0720);
        EXPECT_EQ(cell(c.left, c.top - 1), 0x0720);
        EXPECT_EQ(cell(c.right, c.bottom + 1), 0x0720);
    }
}

TEST_F(Setup, MainMenuLayout) {
    blank_screen();
    draw_menu(&main_menu);
    EXPECT_EQ(row_text(34, 10, 11), " Main Menu ");
    EXPECT_EQ(ch(33, 10), 0xC4);
    EXPECT_EQ(ch(45, 10), 0xC4);
    EXPECT_EQ(row_text(32, 11, 16), "Select Soundcard");
    EXPECT_EQ(row_text(33, 12, 13), "Save and Exit");
    EXPECT_EQ(row_text(30, 12, 3), "   ");
    for (int x = 30; x <= 49; ++x) {
        EXPECT_EQ(attr(x, 11), ATTR_SELECTED) << x;
        EXPECT_EQ(attr(x, 12), ATTR_NORMAL) << x;
    }
    EXPECT_EQ(cell(29, 11), 0x1FB3);
    EXPECT_EQ(cell(50, 11), 0x1FB3);
}

TEST_F(Setup, PaddedListsLineUpOnTheLeft) {
    blank_screen();
    // Card menu: (27,8)-(51,15), width 25; 19-character items at column 30.
    card_menu.selected = 4;
    draw_menu(&card_menu);
    EXPECT_EQ(row_text(30, 9, 19), "None               ");
    EXPECT_EQ(row_text(30, 13, 19), "Sound Blaster 16   ");
    EXPECT_EQ(row_text(30, 14, 19), "Gravis Ultrasound  ");
    for (int x = 28; x <= 50; ++x) EXPECT_EQ(attr(x, 13), ATTR_SELECTED) << x;
    EXPECT_EQ(row_text(30, 8, 18), " Select Soundcard ");

    // Rate menu: the first text begins with a space, the fourth has a small h.
    draw_menu(&rate_menu);
    EXPECT_EQ(row_text(36, 8, 8), " 8000 Hz");
    EXPECT_EQ(row_text(36, 11, 8), "20000 hz");
    EXPECT_EQ(row_text(36, 15, 8), "44100 Hz");
}

TEST_F(Setup, MenuKeys) {
    const struct {
        const char* what;
        Menu* menu;
        int16_t start;
        std::vector<const char*> keys;
        int result;
        int16_t selected;
    } cases[] = {
        {"Up on the first item", &card_menu, 0, {"Up", "Enter"}, 0, 0},
        {"Down on the last item", &card_menu, 5, {"Down", "Enter"}, 0, 5},
        {"Down on item 7 of eight", &port_menu, 7, {"Down", "Down", "Enter"}, 0, 7},
        {"Enter keeps the move", &irq_menu, 3, {"Down", "Down", "Up", "Down", "Enter"}, 0, 5},
        {"Esc puts it back", &irq_menu, 3, {"Down", "Down", "Esc"}, 1, 3},
        {"Esc after moving up", &rate_menu, 2, {"Up", "Up", "Up", "Esc"}, 1, 2},
        {"Ctrl+M is Enter", &dma_menu, 0, {"Down", "Ctrl+M"}, 0, 1},
        {"Ctrl+[ is Esc", &dma_menu, 0, {"Down", "Ctrl+["}, 1, 0},
        {"other keys do nothing", &dma_menu, 1, {"F1", "Left", "Right", "a", "Space", "PgDn", "End", "Enter"}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim_reset();
        c.menu->selected = c.start;
        script(c.keys);
        EXPECT_EQ(run_menu(c.menu), c.result);
        EXPECT_EQ(c.menu->selected, c.selected);
        EXPECT_EQ(sim_keys_pending(), 0u);
        // Drawn again after every key, each time just after a retrace.
        EXPECT_EQ(sim_frame(), c.keys.size());
    }
}

TEST_F(Setup, HighlightFollowsTheKeysOnScreen) {
    // The cells at each retrace hold the menu as drawn after the keys before it.
    static std::vector<uint8_t> highlighted_rows;
    highlighted_rows.clear();
    sim_set_frame_hook([](uint64_t) {
        for (int y = 0; y < 25; ++y)
            if (attr(30, y) == ATTR_SELECTED) highlighted_rows.push_back(static_cast<uint8_t>(y));
    });
    script({"Down", "Down", "Up", "Esc"});
    EXPECT_EQ(run_menu(&dma_menu), 1);
    sim_set_frame_hook(nullptr);
    // Nothing drawn at the first retrace; then DMA 1, 3, 3 (Down on the last), 1.
    EXPECT_EQ(highlighted_rows, (std::vector<uint8_t>{12, 13, 13}));
    EXPECT_EQ(attr(30, 12), ATTR_SELECTED);
}

// --- the flow ------------------------------------------------------------------------------

TEST_F(Setup, FlowWritesTheChosenRecord) {
    const struct {
        const char* what;
        std::vector<const char*> keys;
        std::vector<uint8_t> record;
    } cases[] = {
        {"defaults", {"Down", "Enter"}, {0x01, 0, 0x20, 0x02, 0x07, 0x01, 0x80, 0x3E}},
        {"Sound Blaster 16 at 44100 Hz",
         {"Enter", "Down", "Down", "Down", "Enter", "Enter", "Enter", "Enter",
          "Down", "Down", "Down", "Down", "Down", "Enter", "Enter"},
         {0x04, 0, 0x20, 0x02, 0x07, 0x01, 0x44, 0xAC}},
        {"every field from its own menu",
         {"Enter", "Down", "Enter", "Down", "Down", "Down", "Down", "Down", "Down", "Enter",
          "Down", "Down", "Down", "Down", "Enter", "Down", "Enter", "Up", "Up", "Enter", "Enter"},
         {0x02, 0, 0x80, 0x02, 0x0F, 0x03, 0x40, 0x1F}},
        // No rate menu: the last Enter saves at once.
        {"Ultrasound skips the rate menu",
         {"Enter", "Down", "Down", "Down", "Down", "Enter", "Enter", "Enter", "Enter", "Enter"},
         {0x05, 0, 0x20, 0x02, 0x07, 0x01, 0x80, 0x3E}},
        // Back on "Select Soundcard": Enter opens the card menu again, at None.
        {"None returns to the main menu",
         {"Enter", "Up", "Enter", "Enter", "Enter", "Down", "Enter"},
         {0x00, 0, 0x20, 0x02, 0x07, 0x01, 0x80, 0x3E}},
        // Card and port stay; the IRQ highlight goes back; the main menu is on
        // "Select Soundcard" (Enter opens the card menu, Esc leaves it).
        {"Esc in the IRQ menu",
         {"Enter", "Down", "Enter", "Down", "Enter", "Down", "Down", "Esc", "Enter", "Esc", "Down", "Enter"},
         {0x02, 0, 0x30, 0x02, 0x07, 0x01, 0x80, 0x3E}},
        {"Esc in the card menu keeps the old card",
         {"Enter", "Down", "Down", "Esc", "Down", "Enter"},
         {0x01, 0, 0x20, 0x02, 0x07, 0x01, 0x80, 0x3E}},
        // The second pass starts every menu at the first pass's choice.
        {"choices last into a second pass",
         {"Enter", "Down", "Down", "Enter", "Down", "Down", "Enter", "Enter", "Enter",
          "Down", "Down", "Down", "Down", "Down", "Enter",
          "Up", "Enter", "Enter", "Enter", "Enter", "Enter", "Enter", "Enter"},
         {0x03, 0, 0x40, 0x02, 0x07, 0x01, 0x22, 0x56}},
        // An Ultrasound record still carries the rate chosen for an earlier card.
        {"Ultrasound keeps an earlier rate",
         {"Enter", "Down", "Down", "Down", "Enter", "Enter", "Enter", "Enter",
          "Down", "Down", "Down", "Down", "Down", "Enter",
          "Up", "Enter", "Down", "Enter", "Enter", "Enter", "Enter", "Enter"},
         {0x05, 0, 0x20, 0x02, 0x07, 0x01, 0x44, 0xAC}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        begin_case();
        EXPECT_EQ(run(c.keys), SAVED);
        EXPECT_EQ(file_bytes("SOUND.CFG"), c.record);
    }
}

TEST_F(Setup, RateCapForPlainAndProOnly) {
    const struct {
        int16_t card;
        int16_t rate_index;
        uint16_t stored;
    } cases[] = {
        {1, 7, 22050}, {1, 6, 22050}, {1, 5, 22050}, {1, 4, 22000}, {1, 2, 16000},
        {3, 7, 22050}, {3, 5, 22050}, {3, 4, 22000},
        {2, 7, 44100}, {4, 7, 44100}, {4, 5, 28000}, {5, 7, 44100}, {0, 7, 44100},
    };
    for (const auto& c : cases) {
        card_menu.selected = c.card;
        rate_menu.selected = c.rate_index;
        SoundSetup setup;
        std::memset(&setup, 0xEE, sizeof setup);
        build_sound_setup(&setup);
        EXPECT_EQ(setup.rate, c.stored) << "card " << c.card << " rate index " << c.rate_index;
        EXPECT_EQ(setup.card, c.card);
        EXPECT_EQ(setup.reserved, 0);
    }
    // The cap through the menus: Sound Blaster Pro at 36000 Hz.
    begin_case();
    EXPECT_EQ(run({"Enter", "Down", "Down", "Enter", "Enter", "Enter", "Enter",
                   "Down", "Down", "Down", "Down", "Enter", "Enter"}),
              SAVED);
    EXPECT_EQ(file_bytes("SOUND.CFG"), (std::vector<uint8_t>{0x03, 0, 0x20, 0x02, 0x07, 0x01, 0x22, 0x56}));
}

TEST_F(Setup, FieldValuesOfEveryIndex) {
    const uint16_t ports[] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270, 0x280};
    const uint8_t irqs[] = {2, 3, 5, 7, 10, 11, 12, 15};
    const uint8_t dmas[] = {0, 1, 3};
    const uint16_t rates[] = {8000, 12000, 16000, 20000, 22000, 28000, 36000, 44100};
    card_menu.selected = 4;  // no cap
    for (int16_t i = 0; i < 8; ++i) {
        port_menu.selected = irq_menu.selected = rate_menu.selected = i;
        dma_menu.selected = static_cast<int16_t>(i % 3);
        SoundSetup setup;
        build_sound_setup(&setup);
        EXPECT_EQ(setup.port, ports[i]);
        EXPECT_EQ(setup.irq, irqs[i]);
        EXPECT_EQ(setup.dma, dmas[i % 3]);
        EXPECT_EQ(setup.rate, rates[i]);
    }
}

TEST_F(Setup, AbortWritesNothing) {
    const std::vector<uint8_t> old_file = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e', '!'};
    const struct {
        const char* what;
        bool existing;
        std::vector<const char*> keys;
    } cases[] = {
        {"Esc at once", false, {"Esc"}},
        {"Ctrl+[ at once, over a file", true, {"Ctrl+["}},
        {"after a whole pass, over a file", true,
         {"Enter", "Down", "Enter", "Enter", "Enter", "Enter", "Down", "Enter", "Esc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        begin_case();
        if (c.existing) write_bytes("SOUND.CFG", old_file);
        EXPECT_EQ(run(c.keys), ABORTED);
        if (c.existing) EXPECT_EQ(file_bytes("SOUND.CFG"), old_file);
        else EXPECT_FALSE(fs::exists("SOUND.CFG"));
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::current_path()), fs::directory_iterator()), c.existing ? 1 : 0);
        // Text mode set at the start and again at the end, which cleared the screen.
        ASSERT_EQ(sim_mode_log().size(), 2u);
        EXPECT_EQ(sim_mode_log()[0].mode, PC_MODE_TEXT);
        EXPECT_EQ(sim_mode_log()[1].mode, PC_MODE_TEXT);
        for (int i = 0; i < 80 * 25; ++i) ASSERT_EQ(pc_text_cells()[i], 0x0720) << i;
    }
}

TEST_F(Setup, SaveOverAnExistingFile) {
    write_bytes("SOUND.CFG", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    EXPECT_EQ(run({"Down", "Enter"}), SAVED);
    EXPECT_EQ(file_bytes("SOUND.CFG"), (std::vector<uint8_t>{0x01, 0, 0x20, 0x02, 0x07, 0x01, 0x80, 0x3E}));
}

TEST_F(Setup, SaveFailureKeepsWhatWasThere) {
    // SOUND.CFG is a folder: it cannot be written, and stays as it is.
    fs::create_directory("SOUND.CFG");
    write_bytes("SOUND.CFG/inside", {1, 2, 3});
    EXPECT_EQ(run({"Down", "Enter"}), SAVE_FAILED);
    EXPECT_TRUE(fs::is_directory("SOUND.CFG"));
    EXPECT_EQ(file_bytes("SOUND.CFG/inside"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1) << "left something behind";
}

TEST_F(Setup, SaveFailureInReadOnlyFolder) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const std::vector<uint8_t> old_file = {0x04, 0, 0x20, 0x02, 0x05, 0x01, 0x44, 0xAC};
    write_bytes("SOUND.CFG", old_file);
    // A writable file would take the record in place: this one is read-only too.
    fs::permissions("SOUND.CFG", fs::perms::owner_read);
    fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(run({"Down", "Enter"}), SAVE_FAILED);
    fs::permissions(".", fs::perms::owner_all);
    fs::permissions("SOUND.CFG", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(file_bytes("SOUND.CFG"), old_file);
}

TEST_F(Setup, MenusPileUpUntilTheBackdropComesBack) {
    // The cells at every retrace: each shows what was drawn before it.
    static std::vector<std::vector<uint16_t>> frames;
    frames.clear();
    sim_set_frame_hook([](uint64_t) { frames.emplace_back(pc_text_cells(), pc_text_cells() + 80 * 25); });
    // main Enter, card Enter, port Enter, IRQ Esc, main Esc.
    EXPECT_EQ(run({"Enter", "Enter", "Enter", "Esc", "Esc"}), ABORTED);
    sim_set_frame_hook(nullptr);
    ASSERT_EQ(frames.size(), 5u);
    auto at = [](const std::vector<uint16_t>& f, int x, int y) { return f[y * 80 + x]; };

    // Frame 4, the IRQ menu opening: the port menu over the card menu, whose
    // left and right edges show beside it.
    const std::vector<uint16_t>& over_card = frames[3];
    for (int y = 9; y <= 14; ++y) {
        EXPECT_EQ(at(over_card, 27, y), 0x1FB3) << y;
        EXPECT_EQ(at(over_card, 51, y), 0x1FB3) << y;
        EXPECT_EQ(at(over_card, 28, y), 0x1FB3) << y;
    }
    EXPECT_EQ(at(over_card, 27, 8), 0x1FDA);
    EXPECT_EQ(at(over_card, 28, 7), 0x1FDA);
    // Frame 5, the main menu opening after Esc: the backdrop again.
    const std::vector<uint16_t>& main_again = frames[4];
    for (int y = 7; y <= 16; ++y) {
        EXPECT_EQ(at(main_again, 27, y), 0x07B2) << y;
        EXPECT_EQ(at(main_again, 51, y), 0x07B2) << y;
    }
}

}  // namespace
