// The viewer in a browser. Before it starts, the page's own sound settings,
// when the user chose some, become SOUND.CFG in the show's folder: the record
// setup would write for that card and rate with its other choices untouched.
#include <emscripten.h>

#include <cstdio>

#include "platform/cp437.h"
#include "platform/kit_mikmod.h"
#include "platform/pc.h"
#include "setup/setup.h"
#include "show/show.h"
#include "sound/settings.h"

// The page's choice as indices into setup's card and rate menus; -1 for none.
EM_JS(int, page_chosen_card, (), { return teasreelPage.chosenCard(); });
EM_JS(int, page_chosen_rate, (), { return teasreelPage.chosenRate(); });
// The show's folder is ready: the page notes what it holds (SOUND.CFG with it).
EM_JS(void, page_program_started, (), { teasreelPage.programStarted(); });
// The sound will likely open at this rate: the page may make its output now.
EM_JS(void, page_expect_sound, (int rate), { teasreelPage.expectSound(rate); });

namespace {

int menu_count(const Menu& menu) {
    int count = 0;
    while (count < MENU_SLOTS && menu.items[count] != nullptr) ++count;
    return count;
}

void write_chosen_settings() {
    const int card = page_chosen_card();
    const int rate = page_chosen_rate();
    // Both or neither: a card with some other rate than the page shows is not the user's choice.
    if (card < 0 || card >= menu_count(card_menu) || rate < 0 || rate >= menu_count(rate_menu)) return;
    card_menu.selected = card;
    rate_menu.selected = rate;
    SoundSetup setup;
    build_sound_setup(&setup);
    if (save_sound_setup(&setup) != 0) std::fprintf(stderr, "teasreel: cannot write SOUND.CFG\n");
}

}  // namespace

// For the page's settings: item index of setup's card menu (which 0) or rate
// menu (which 1), or nullptr past the last.
extern "C" EMSCRIPTEN_KEEPALIVE const char* web_setup_choice(int which, int index) {
    const Menu& menu = which == 0 ? card_menu : rate_menu;
    if (index < 0 || index >= menu_count(menu)) return nullptr;
    return menu.items[index];
}

// For the page's text screen: the glyph the PC shows for a character code.
extern "C" EMSCRIPTEN_KEEPALIVE int web_cp437(int code) {
    return static_cast<int>(cp437_to_unicode(static_cast<uint8_t>(code)));
}

int main() {
    write_chosen_settings();
    page_program_started();
    // The page's audio output takes several milliseconds to make, which the
    // simulated PC's sound start does not take: it is made before the
    // machine's clock starts, as the desktop makes its window, from the
    // settings the program is about to read.
    SoundSetup setup;
    KitFormat format;
    if (load_sound_setup(&setup) == 0 && kit_output_format(setup, &format))
        page_expect_sound(static_cast<int>(format.rate));
    pc_start();
    teasreel_main();
    pc_exit(0);
}
