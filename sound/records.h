// Records shared by the sound code, the sound kit and the setup program,
// laid out byte for byte as in the files they come from.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// --- SOUND.CFG ----------------------------------------------------------------
#pragma pack(push, 1)
struct SoundSetup {
    uint8_t card;      // CARD_*
    uint8_t reserved;  // alignment byte, never read
    uint16_t port;     // 0x210..0x280
    uint8_t irq;
    uint8_t dma;
    uint16_t rate;     // mixing rate in Hz
};
#pragma pack(pop)
static_assert(sizeof(SoundSetup) == 8);

constexpr uint8_t CARD_NONE = 0;
constexpr uint8_t CARD_SB = 1;
constexpr uint8_t CARD_SB_201 = 2;
constexpr uint8_t CARD_SB_PRO = 3;
constexpr uint8_t CARD_SB_16 = 4;
constexpr uint8_t CARD_ULTRASOUND = 5;
constexpr uint16_t RATE_CAP_SB = 22050;

// --- samples and modules --------------------------------------------------------
constexpr uint32_t PERIOD_CLOCK = 3579364;

constexpr uint16_t SAMPLE_LOOP = 1;
constexpr uint16_t SAMPLE_SIGNED = 2;
constexpr uint16_t SAMPLE_DELTA = 4;

#pragma pack(push, 1)
struct SampleRecord {
    uint8_t name[13];     // not interpreted
    uint16_t flags;       // SAMPLE_*
    uint8_t volume;       // 0..64
    uint32_t length;      // data bytes
    uint32_t loop_start;
    uint32_t loop_end;
    uint32_t data;        // far address of the data (pc_mem_*) or card address; 0 = none
    uint16_t rate;        // base rate in Hz (note 49)
    uint16_t period;      // PERIOD_CLOCK / rate, for kit_play_sample
    uint8_t unused[28];   // not interpreted
};
#pragma pack(pop)
static_assert(sizeof(SampleRecord) == 64);
static_assert(offsetof(SampleRecord, flags) == 13);
static_assert(offsetof(SampleRecord, data) == 28);
static_assert(offsetof(SampleRecord, period) == 34);

constexpr int MAX_SAMPLES = 100;
constexpr int MAX_PATTERNS = 128;
constexpr int ROWS_PER_PATTERN = 64;
constexpr int SONG_HEADER_SIZE = 192;

// Offsets into the song header.
constexpr int SONG_ORDER_COUNT = 36;    // 16 bits
constexpr int SONG_CHANNEL_COUNT = 42;  // 16 bits
constexpr int SONG_INITIAL_SPEED = 46;
constexpr int SONG_INITIAL_TEMPO = 47;
constexpr int SONG_CHANNEL_PANS = 48;   // 16 bytes
constexpr int SONG_ORDERS = 64;         // 128 bytes

constexpr uint8_t EVENT_NOTE = 0x80;
constexpr uint8_t EVENT_INSTRUMENT = 0x40;
constexpr uint8_t EVENT_VOLUME = 0x20;
constexpr uint8_t EVENT_COMMAND = 0x10;

struct ModuleRecord {
    uint8_t song[SONG_HEADER_SIZE];       // the SONG chunk, byte for byte
    SampleRecord* samples[MAX_SAMPLES];   // slot k = instrument k + 1
    uint8_t* patterns[MAX_PATTERNS];      // pattern blocks, first 2 bytes their length
};

// --- errors of the sound file readers ---------------------------------------------
constexpr uint16_t KIT_ERR_SYSTEM_MEMORY = 1;
constexpr uint16_t KIT_ERR_CARD_MEMORY = 2;
constexpr uint16_t KIT_ERR_FILE_NOT_FOUND = 3;
constexpr uint16_t KIT_ERR_INVALID_FORMAT = 4;
constexpr uint16_t KIT_ERR_FILE_DAMAGED = 5;

extern uint16_t kit_error;  // left by the last failed load, never reset
