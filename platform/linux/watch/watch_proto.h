// The watcher protocol: what a door with PEERSCOPE_DISPLAY=socket:PATH and a
// peerscope-watch attached to it say to each other over the Unix socket.
//
// A stream of messages, each a 3-byte header (type, payload length as 16 bits
// little-endian) and the payload. Both sides open with HELLO (the magic
// "PSWP" and the version); the door answers a watcher it will not serve with
// REFUSED (one line of text) instead and closes.
//
//   door -> watcher                        watcher -> door
//   H  HELLO   magic[4] version            H  HELLO   magic[4] version
//   R  REFUSED text                        K  KEY     code scan flags (bit 0: Ctrl-Break)
//   F  FRAME   col row shape(16) cells[4000]   Z  SIZE    columns(16) rows(16)
//   G  BELL                                I  INPUT   bytes for the program of Alt-D
//   S  SHELL   rows: a program now has the watcher's terminal; the top rows
//              of the last frame (the door's window) stay above its output
//   O  OUTPUT  bytes that program wrote
//   E  ENDED   the program has ended: the door's screen again
//   Q  BYE     the door has ended
//
// Pure: bytes in, messages out, so both ends can be tested and fuzzed alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linux/screen/keys.h"

constexpr uint8_t WATCH_MAGIC[4] = {'P', 'S', 'W', 'P'};
constexpr uint8_t WATCH_VERSION = 1;
constexpr size_t WATCH_HEADER = 3;
// The longest payload either side sends (a FRAME is 4004 bytes).
constexpr size_t WATCH_PAYLOAD_MAX = 8192;
// The longest INPUT or OUTPUT chunk.
constexpr size_t WATCH_CHUNK_MAX = 4096;
constexpr size_t WATCH_CELLS = size_t{80} * 25 * 2;
constexpr size_t WATCH_FRAME_BYTES = 4 + WATCH_CELLS;  // col, row, shape, cells

enum WatchType : uint8_t {
    WATCH_HELLO = 'H',
    WATCH_REFUSED = 'R',
    WATCH_FRAME = 'F',
    WATCH_BELL = 'G',
    WATCH_SHELL = 'S',
    WATCH_OUTPUT = 'O',
    WATCH_ENDED = 'E',
    WATCH_BYE = 'Q',
    WATCH_KEY = 'K',
    WATCH_SIZE = 'Z',
    WATCH_INPUT = 'I',
};

// Append one message to out.
void watch_put(std::string& out, uint8_t type, const void* payload = nullptr, size_t n = 0);
// The HELLO of either side.
void watch_put_hello(std::string& out);
// A FRAME: the 80x25 cells, the 1-based cursor and its INT 10h shape.
void watch_put_frame(std::string& out, const uint8_t* cells, int col, int row, uint16_t shape);

// A message stream being cut into messages.
struct WatchParser {
    uint8_t buf[WATCH_HEADER + WATCH_PAYLOAD_MAX];  // the message so far
    size_t have = 0;                                // bytes of it in buf
    size_t max_payload = WATCH_PAYLOAD_MAX;         // longer announced payloads break the stream
};

// Each complete message.
using WatchHandler = bool (*)(void* ctx, uint8_t type, const uint8_t* payload, size_t n);

// Feed bytes; the handler gets every complete message and may stop the stream
// by returning false. False when the handler did, or a message is longer than
// max_payload (the stream then cannot be followed any more).
bool watch_parse(WatchParser& p, const uint8_t* bytes, size_t n, WatchHandler on_msg, void* ctx);

// Whether a HELLO payload is this protocol, and its version.
bool watch_hello_ok(const uint8_t* payload, size_t n, uint8_t& version);

// ---- The door's end: what a watcher sends, checked and turned into events.

// What the door does with a watcher's messages.
struct WatchDoorEvents {
    virtual ~WatchDoorEvents() = default;
    virtual void key(const PcKey& k) = 0;                    // a key of the local keyboard
    virtual void input(const uint8_t* bytes, size_t n) = 0;  // for the program of Alt-D
    virtual void size(int cols, int rows) = 0;               // the watcher's terminal size
};

// One watcher connection's incoming side.
struct WatchDoorIn {
    WatchParser parser;                 // cuts the stream (payloads at most WATCH_CHUNK_MAX)
    bool greeted = false;               // its HELLO has come and was understood
    char why[96] = {};                  // what the watcher did wrong, once it did
    WatchDoorEvents* events = nullptr;  // during watch_door_take only
};

// Start a connection's incoming side.
void watch_door_init(WatchDoorIn& in);

// Take bytes a watcher sent. False when it broke the protocol (no HELLO first,
// another version, an unknown or malformed message): why then says what, in
// one line, and the connection is to be closed.
bool watch_door_take(WatchDoorIn& in, const uint8_t* bytes, size_t n, WatchDoorEvents& events);

// ---- The watcher's end: what a door sends, checked and turned into events.

// What the watcher does with a door's messages.
struct WatchWatcherEvents {
    virtual ~WatchWatcherEvents() = default;
    // A screen: the 80x25 cells, the cursor (column 1-80, row 1-25) and its shape.
    virtual void frame(const uint8_t* cells, int col, int row, uint16_t shape) = 0;
    virtual void bell() = 0;
    virtual void shell(int window_rows) = 0;                  // a program takes the terminal
    virtual void output(const uint8_t* bytes, size_t n) = 0;  // what that program wrote
    virtual void ended() = 0;                                 // the program has ended
};

// One connection to a door, its incoming side.
struct WatchWatcherIn {
    WatchParser parser;                    // cuts the stream (payloads at most WATCH_PAYLOAD_MAX)
    bool greeted = false;                  // the door's HELLO has come and was understood
    bool bye = false;                      // the door said it has ended
    std::string refusal;                   // why the door refused, or what is wrong with its stream:
                                           // one line of printable ASCII, empty while all is well
    WatchWatcherEvents* events = nullptr;  // during watch_watcher_take only
};

// Start a connection's incoming side.
void watch_watcher_init(WatchWatcherIn& in);

// Take bytes a door sent. False when the stream has ended: the door said BYE
// (bye), or refused, or broke the protocol (refusal says why); nothing more is
// taken then. A message a later door may send and this watcher does not know
// is passed over.
bool watch_watcher_take(WatchWatcherIn& in, const uint8_t* bytes, size_t n, WatchWatcherEvents& events);

// A text from the other end fit to be shown on a terminal: printable ASCII
// kept, every other byte (an escape sequence, a line end, UTF-8) as "?", and
// at most 200 bytes of it.
std::string watch_shown_text(const uint8_t* p, size_t n);
