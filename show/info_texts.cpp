// The advertising rows of the five info pages, with their places and colours.
#include "show/info_texts.h"

// Columns are y, colour, shadow and text. Lines of one paragraph are 20 rows apart, with a wider
// gap around the game's name and between paragraphs. The colour index goes up by one per row from
// 113; the name's row breaks the run with 50 and shadow 60.
static const InfoRow page_1[] = {
    {20, 113, 125, "Coming soon from Fennick Software - the new game:"},
    {50, 50, 60, "HUEBLOX: The Colour Block Challenge for the PC"},
    {80, 115, 125, "Be warned: it is highly addictive. It is also"},
    {100, 116, 125, "the game puzzle lovers have been waiting for."},
    {140, 117, 125, "A game that tests mental agility to the limit,"},
    {160, 118, 125, "yet a difficulty setting lets less daring minds"},
    {180, 119, 125, "join in too."},
};

// Colours run from 97 to 103, one index per row. Like those of the other pages, they stay clear of
// 240 to 245, which set_star_colours overwrites.
static const InfoRow page_2[] = {
    {20, 97, 109, "Every single level has peculiarities all of its own,"},
    {40, 98, 109, "made to frustrate you or to delight you."},
    {80, 99, 109, "There are three modes of play: a one-player game,"},
    {100, 100, 109, "two players at once, and the puzzle mode."},
    {140, 101, 109, "In two-player mode you take on a friend, head"},
    {160, 102, 109, "to head, on one screen, block by block, while"},
    {180, 103, 109, "the puzzle mode rewards the strategic thinker."},
};

static const InfoRow page_3[] = {
    {40, 129, 141, "The first edition of HUEBLOX will offer 10 levels,"},
    {60, 130, 141, "each with its own hand-drawn VGA graphics and music,"},
    {80, 131, 141, "and crisp sound effects."},
    {120, 132, 141, "The second edition will bring 20 more levels, along"},
    {140, 133, 141, "with new blocks, new features and more surprises,"},
    {160, 134, 141, "so keep your eyes peeled!"},
};

// The text colours rise to the middle row and fall back.
static const InfoRow page_4[] = {
    {20, 177, 189, "Eight channels of digitised sound effects and"},
    {40, 178, 189, "music, in stereo if the card can."},
    {60, 179, 189, "Our composer has outdone himself on the music"},
    {80, 180, 189, "and the sound effects are a blast!"},
    {100, 181, 189, "HUEBLOX needs only a 386 and a VGA card, and will"},
    {120, 180, 189, "support each model of the Sound Blaster family and"},
    {140, 179, 189, "a Gravis Ultrasound card."},
    {160, 178, 189, "So watch out for HUEBLOX in your favourite places"},
    {180, 177, 189, "late in 1994."},
};

// Uses the same shadow, 60, as the name's row on the first page, with colours from 50 up to 53.
static const InfoRow page_5[] = {
    {50, 50, 60, "Soon available at these FTP sites:"},
    {90, 51, 60, "ftp.example.org /pub/games/hueblox/shareware"},
    {110, 52, 60, "ftp.example.net /pub/puzzle/new"},
    {130, 52, 60, "ftp.example.com /pub/games/puzzle"},
    {170, 53, 60, "and, of course, on all good BBSes!"},
};

// Takes the row count from the array's type, so adding or removing a row needs no second change.
// It accepts only a real array, not a pointer.
template <int N>
static constexpr InfoPage page(const InfoRow (&rows)[N]) {
    return {rows, N};
}

// The position here is the page number draw_info_text takes. teasreel_main pairs 0 to 4 with
// INFO1.DAT to INFO5.DAT, and the colours refer to that picture's palette, so the order must
// match.
const InfoPage info_page_rows[INFO_PAGES] = {page(page_1), page(page_2), page(page_3), page(page_4),
                                             page(page_5)};
