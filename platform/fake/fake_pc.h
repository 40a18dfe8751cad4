// Test doubles for the emulated PC's host: a fake clock that moves on whenever
// the PC would wait, a scripted keyboard, a headless screen to read back, fake
// COM lines, and a way to run door code until it ends the program.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/words/backend.h"
#include "platform/words/pckeys.h"

namespace fake {

// Fresh PC: blank screen (attribute 07h, cursor 1,1, window whole screen),
// empty keyboard, no exit handler, no lines, clock at the given time of day,
// command line and environment empty, drive C: mapped to "/" with the current
// directory the host's. Door modules are reset by tests/support/door_test.h.
void reset(const char* hhmmss = "10:00:00");

// Command line (without the program name) and environment of the door.
void set_args(const std::vector<std::string>& args);
void set_env(const std::string& name, const std::string& value);
// DOS drive letter -> host directory; and the DOS current directory (host path).
void map_drive(char letter, const std::string& host_dir);
void set_cwd(const std::string& host_dir);
// Video mode the PC starts in (3 or 7).
void set_video_mode(int mode);
// No display at all from now on (as PEERSCOPE_DISPLAY=none): standard output is
// then also copied to standard error (std_err), and no local key ever arrives.
void headless();

// Programs the door runs (dos_exec): only those added here exist; running
// one does its action at once, in place of the program (nullptr: nothing).
// Each run is noted by its host path.
void add_program(const std::string& host_path, std::function<void()> action = nullptr);
std::vector<std::string> programs_run();
// Every byte the PC wrote to standard error since reset.
std::string std_err();
// The lines the PC told for the sysop's log since reset.
std::vector<std::string> diagnostics();

// Handovers of a line by handle (pc_com_handover): each is noted as (COM
// port, handle) and answered with usable (true after reset; the fake binds nothing).
void set_handover(bool usable);
std::vector<std::pair<int, int32_t>> handovers();

// Keys: ordinary (code), extended (scan code; delivered as 0 then the scan),
// text (each byte as an ordinary key). The _at forms make the key arrive when
// the emulated clock has moved on by `after_ms` from now.
void key(uint8_t code);
void ext(uint8_t scan);
void text(const std::string& s);
void key_at(uint64_t after_ms, uint8_t code);
void ext_at(uint64_t after_ms, uint8_t scan);
void break_at(uint64_t after_ms);  // Ctrl-Break
// The sysop keys by their short names.
constexpr uint8_t F6 = SCAN_F6, F7 = SCAN_F7, F9 = SCAN_F9, F10 = SCAN_F10, HOME = SCAN_HOME, ALT_D = SCAN_ALT_D;

// Emulated time: milliseconds since reset, and moving it on by hand.
uint64_t elapsed_ms();
uint64_t elapsed_us();
// How many times the PC waited on the clock since reset (each a wake of a real host).
int waits();
void advance_ms(uint64_t ms);

// Run fn until it returns (result -1) or ends the program (result: exit code).
// A wait for a key with no key scripted and nothing else due ends the run with
// result -2 after 48 hours of emulated time, so a test never hangs.
int run(void (*fn)());

// The screen: row text (80 bytes, 1-based row), one cell, the cursor.
std::string row(int r);
// Columns from..to (1-based, inclusive) of a row; empty when out of the screen.
std::string cols(int r, int from, int to);
uint8_t ch(int col, int row);
uint8_t attr(int col, int row);
int cursor_col();  // 1-based screen column
int cursor_row();  // 1-based screen row
// Every byte written through standard output (std_write) since reset.
std::string std_out();
// Number of bells sounded since reset.
int bells();
// Every cursor shape set through INT 10h since reset.
std::vector<uint16_t> cursor_shapes();

// A line's wake count; copied by value, so a line can be
// reset by assigning a fresh one.
struct WakeCount {
    std::atomic<uint32_t> value{1};
    WakeCount() = default;
    WakeCount(const WakeCount& o) : value(o.value.load()) {}
    WakeCount& operator=(const WakeCount& o) {
        value.store(o.value.load());
        return *this;
    }
};

// A fake line behind a COM port, installed at reset() time with line(n).
struct Line : HostLine {
    void feed(const std::string& bytes);  // the caller sends
    // The caller sends after some emulated time: a wait ends then, as the
    // line's thread wakes a real one.
    void feed_at(uint64_t after_ms, const std::string& bytes);
    void hang_up();  // DCD drops
    void set_cts(bool on);
    void set_writable(bool on);  // false: the transmitter stays busy
    std::string take_output();   // what the door sent since the last take
    bool dtr() const;
    bool rts() const;
    uint32_t baud() const;
    int data_bits() const;
    char parity() const;
    int stop_bits() const;
    bool closed() const;  // close() was called

    // HostLine, as the PC sees it.
    size_t read(uint8_t* buf, size_t cap) override;
    bool write(uint8_t b) override;
    bool carrier() override;
    bool cts() override;
    void set_control(bool dtr, bool rts) override;
    void set_format(uint32_t baud, int data_bits, char parity, int stop_bits) override;
    void close() override;
    // Moves with every change the test makes on the host side, as a Linux
    // line's wake count does, so the PC's service takes its short way too.
    const std::atomic<uint32_t>* wake_count() override { return &wake_count_.value; }

    std::string in_;        // bytes fed, not yet read by the PC
    size_t in_pos_ = 0;     // next byte of in_ to hand over
    std::string out_;       // bytes the PC wrote since the last take
    bool hung_ = false;     // carrier dropped
    bool cts_ = true;       // clear to send
    bool writable_ = true;  // the line takes bytes
    bool dtr_ = false;      // data terminal ready, as the PC set it
    bool rts_ = false;      // request to send, as the PC set it
    uint32_t baud_ = 0;     // speed, as the PC set it
    int data_bits_ = 8;     // format, as the PC set it
    char parity_ = 'N';
    int stop_bits_ = 1;
    bool closed_ = false;   // the PC handed the line back
    WakeCount wake_count_;  // changes on the host side so far, plus one
};
// Attach a fake line behind COM n (1..4) and return it.
Line& line(int com);

}  // namespace fake
