// Test doubles for the emulated PC's host: a clock that moves on by what the
// PC asks to wait, scripted keys, a display that keeps count, fake COM lines.
#include "platform/fake/fake_pc.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <map>

#include "platform/base/base.h"
#include "platform/base/program_end.h"
#include "platform/devices/keyboard.h"
#include "platform/devices/video.h"
#include "platform/machine/machine.h"
#include "platform/run/run.h"
#include "platform/services/crt.h"

namespace fake {
namespace {

constexpr uint64_t STARVE_US = 48ULL * 3600 * 1000000;  // longest wait with nothing scripted

// Thrown by the clock when a run waits with nothing left to happen.
struct Starved {};

// A key, extended key, break or a caller's bytes due at a fake host time.
struct Scheduled {
    uint64_t due_us;         // fake host time it arrives
    uint8_t code;            // ordinary key code, 0 for an extended key
    uint8_t scan;            // scan code of an extended key
    bool brk;                // Ctrl-Break instead of a key
    Line* line = nullptr;    // a line the caller sends bytes on instead of a key
    std::string bytes = {};  // those bytes
};

// Hand every scheduled key whose time has come to the keyboard, and every
// caller's bytes to their line; true when there was one.
bool deliver_due();

// Looks a reading answers after itself: as many as on the Linux clock, so the
// PC runs its short way here as it does there.
constexpr int FAKE_CACHED_LOOKS = 63;

struct FakeClock : HostClock {
    uint64_t now = 0;  // fake host time, microseconds
    int waits = 0;     // waits since reset

    // Fake host time.
    uint64_t now_us() override { return now; }
    // Move on by max_us at once. The burst of looks ends with it, as every
    // wait ends one.
    void wait(uint32_t max_us) override;
    // Like the Linux clock: a burst of looks per reading.
    int cached_looks() const override { return FAKE_CACHED_LOOKS; }
};

struct FakeDisplay : HostDisplay {
    int bells = 0;  // bells since reset

    // The picture is read back from video memory itself, so nothing is kept.
    void show(const uint8_t*, int, int, uint16_t) override {}
    // Count the bell.
    void bell() override { ++bells; }
    // Scheduled keys whose time has come.
    void poll_keys() override { deliver_due(); }
    // The terminal is not really handed over.
    void suspend(int) override {}
    // Nothing to take back.
    void resume() override {}
    // Counts as drawn, so standard output is not copied to standard error.
    bool visible() const override { return true; }
};

// A program the fake host can run, and what running it does.
struct Program {
    std::string path;              // its host path
    std::function<void()> action;  // done in place of the program's run
};

struct FakeProcess : HostProcess {
    std::string std_err;                   // what the PC wrote to standard error
    std::vector<Program> programs;         // the programs there are
    std::vector<std::string> ran;          // the path of each program run
    std::vector<std::string> diagnostics;  // the lines told for the sysop

    void write_error(const char* s, size_t n) override { std_err.append(s, n); }
    void diagnostic(const char* line) override { diagnostics.emplace_back(line); }
    bool runnable(const char* path) override { return find(path) != nullptr; }
    // The program's action, as if it ran in its own terminal at once.
    bool run(const char* path, const char*, int, void (*started)(void*, int), void* ctx) override {
        const Program* p = find(path);
        if (!p) return false;
        ran.emplace_back(path);
        if (started) started(ctx, 1);
        if (p->action) p->action();
        return true;
    }
    const Program* find(const char* path) const {
        for (const Program& p : programs)
            if (p.path == path) return &p;
        return nullptr;
    }
};

struct FakeState {
    FakeClock clock;                                 // the PC's host clock
    FakeDisplay display;                             // the PC's display
    FakeProcess process;                             // standard error and the programs there are
    std::vector<Scheduled> scheduled;                // keys still to come, in order of time
    uint64_t starve_from_us = 0;                     // fake time the starvation guard counts from
    std::string std_out;                             // what std_write was given
    std::vector<uint16_t> shapes;                    // cursor shapes set
    std::map<std::string, std::string> env;          // the door's environment
    std::vector<std::string> args;                   // the command line, args[0] the program
    Line lines[4];                                   // COM1..COM4
    bool woken = false;                              // a line changed: the next wait returns at once
    bool handover_ok = true;                         // what a handover answers
    std::vector<std::pair<int, int32_t>> handovers;  // (COM port, handle) of each handover asked
};

FakeState st;

// Deliver what is due, in order of time.
bool deliver_due() {
    size_t i = 0;
    while (i < st.scheduled.size() && st.scheduled[i].due_us <= st.clock.now) {
        const Scheduled& s = st.scheduled[i];
        if (s.line) s.line->feed(s.bytes);
        else if (s.brk) kbd_break();
        else kbd_push(s.code, s.scan);
        ++i;
    }
    if (i) st.scheduled.erase(st.scheduled.begin(), st.scheduled.begin() + static_cast<long>(i));
    return i > 0;
}

// Move on by what the PC asked for. A wait for a key with nothing scripted can
// never end, so it ends the run at once (as after 48 hours); any other wait
// ends it after 48 hours of emulated time with nothing scripted.
void FakeClock::wait(uint32_t max_us) {
    ++waits;
    // A line's change wakes a real wait at once, as its reader thread does.
    if (st.woken) {
        st.woken = false;
        return;
    }
    // A key arriving ends a real wait early; a scheduled key does the same here.
    uint64_t until = now + max_us;
    if (!st.scheduled.empty() && st.scheduled.front().due_us < until) {
        until = std::max(now, st.scheduled.front().due_us);
    }
    now = until;
    if (deliver_due() || !st.scheduled.empty()) return;
    if (crt_reading_key() && !kbd_waiting()) {
        now = std::max(now, st.starve_from_us + STARVE_US);
        throw Starved{};
    }
    if (now - st.starve_from_us > STARVE_US) throw Starved{};
}

// Add a key to the schedule, keeping it in order of time (stable).
void schedule(uint64_t after_ms, uint8_t code, uint8_t scan, bool brk, Line* line = nullptr,
              const std::string& bytes = {}) {
    Scheduled s{st.clock.now + after_ms * 1000, code, scan, brk, line, bytes};
    auto it = st.scheduled.begin();
    while (it != st.scheduled.end() && it->due_us <= s.due_us) ++it;
    st.scheduled.insert(it, s);
}

// Hook: every byte of standard output.
void on_std_out(const char* s, size_t n) { st.std_out.append(s, n); }

// Hook: every cursor shape.
void on_shape(uint16_t shape) { st.shapes.push_back(shape); }

// Hook: the environment lookup.
// A handover: noted, and answered as set_handover said.
bool on_handover(int com, int32_t handle) {
    st.handovers.emplace_back(com, handle);
    return st.handover_ok;
}

const char* on_env(const char* name) {
    auto it = st.env.find(name);
    return it == st.env.end() ? nullptr : it->second.c_str();
}

// Hand the command line to the PC.
void apply_args() {
    std::vector<char*> argv;
    for (std::string& a : st.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pc_set_args(static_cast<int>(st.args.size()), argv.data());
}

// Seconds of the day from "HH:MM:SS" (10:00:00 when it does not parse).
uint64_t parse_tod_us(const char* hhmmss) {
    unsigned h = 10;
    unsigned m = 0;
    unsigned s = 0;
    if (!hhmmss || std::sscanf(hhmmss, "%u:%u:%u", &h, &m, &s) != 3 || h > 23 || m > 59 || s > 59) {
        h = 10;
        m = 0;
        s = 0;
    }
    return (h * 3600ULL + m * 60ULL + s) * 1000000ULL;
}

}  // namespace

// A fresh PC on the fake host.
void reset(const char* hhmmss) {
    pc_reset();
    st.clock.now = 0;
    st.clock.waits = 0;
    st.display.bells = 0;
    st.scheduled.clear();
    st.starve_from_us = 0;
    st.woken = false;
    st.std_out.clear();
    st.shapes.clear();
    st.env.clear();
    st.args.assign(1, "peerscope");
    for (Line& l : st.lines) l = Line{};
    pc_bind_clock(&st.clock, parse_tod_us(hhmmss), 1.0);
    pc_bind_display(&st.display);
    st.process = FakeProcess{};
    pc_bind_process(&st.process);
    pc_set_hooks(PcHooks{on_std_out, on_shape, on_env});
    st.handover_ok = true;
    st.handovers.clear();
    pc_bind_handover(on_handover);
    apply_args();
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) dos_set_cwd_from_host(cwd);
}

// The command line after the program's name.
void set_args(const std::vector<std::string>& args) {
    st.args.assign(1, "peerscope");
    st.args.insert(st.args.end(), args.begin(), args.end());
    apply_args();
}

// One environment variable.
void set_env(const std::string& name, const std::string& value) { st.env[name] = value; }

// A DOS drive letter for a host directory.
void map_drive(char letter, const std::string& host_dir) { dos_map_drive(letter, host_dir.c_str()); }

// The DOS current drive and directory for a host directory.
void set_cwd(const std::string& host_dir) { dos_set_cwd_from_host(host_dir.c_str()); }

// The video mode found at start.
void set_video_mode(int mode) { pc_set_video_mode(static_cast<uint8_t>(mode)); }

// How handovers are answered, and which were asked.
void set_handover(bool usable) { st.handover_ok = usable; }
std::vector<std::pair<int, int32_t>> handovers() { return st.handovers; }

// Programs the door may run.
void add_program(const std::string& host_path, std::function<void()> action) {
    st.process.programs.push_back(Program{host_path, std::move(action)});
}
std::vector<std::string> programs_run() { return st.process.ran; }
std::string std_err() { return st.process.std_err; }
std::vector<std::string> diagnostics() { return st.process.diagnostics; }

// No display from now on.
void headless() { pc_bind_display(nullptr); }

// An ordinary key, now.
void key(uint8_t code) { kbd_push(code, 0); }

// An extended key, now.
void ext(uint8_t scan) { kbd_push(0, scan); }

// Each byte of a text as an ordinary key, now.
void text(const std::string& s) {
    for (char c : s) kbd_push(static_cast<uint8_t>(c), 0);
}

// An ordinary key after some emulated time.
void key_at(uint64_t after_ms, uint8_t code) { schedule(after_ms, code, 0, false); }

// An extended key after some emulated time.
void ext_at(uint64_t after_ms, uint8_t scan) { schedule(after_ms, 0, scan, false); }

// Ctrl-Break after some emulated time.
void break_at(uint64_t after_ms) { schedule(after_ms, 0, 0, true); }

// Emulated milliseconds since reset.
uint64_t elapsed_ms() { return st.clock.now / 1000; }

// Emulated microseconds since reset.
uint64_t elapsed_us() { return st.clock.now; }

// Waits on the clock since reset.
int waits() { return st.clock.waits; }

// Move emulated time on by hand.
void advance_ms(uint64_t ms) {
    st.clock.now += ms * 1000;
    pc_end_burst();  // time moved: the next look reads the clock, as after a wait
    deliver_due();
}

// Run door code until it returns (-1), ends the program (its exit code), or
// waits with nothing left to happen (-2).
int run(void (*fn)()) {
    st.starve_from_us = st.clock.now;
    try {
        fn();
    } catch (const ProgramExit& e) {
        return e.code;
    } catch (const Starved&) {
        return -2;
    }
    return -1;
}

// Columns from..to of a row.
std::string cols(int r, int from, int to) {
    if (from < 1 || to > 80 || from > to) return std::string();
    return row(r).substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
}

// One screen row as 80 characters.
std::string row(int r) {
    if (r < 1 || r > SCREEN_ROWS) return std::string();
    const uint8_t* cells = pc_active_video() + static_cast<ptrdiff_t>(r - 1) * SCREEN_ROW_BYTES;
    std::string out(SCREEN_COLS, ' ');
    for (int c = 0; c < SCREEN_COLS; ++c)
        out[static_cast<size_t>(c)] = static_cast<char>(cells[static_cast<size_t>(c) * 2]);
    return out;
}

// The character of a cell.
uint8_t ch(int col, int r) {
    if (col < 1 || col > SCREEN_COLS || r < 1 || r > SCREEN_ROWS) return 0;
    return pc_active_video()[(r - 1) * SCREEN_ROW_BYTES + (col - 1) * 2];
}

// The attribute of a cell.
uint8_t attr(int col, int r) {
    if (col < 1 || col > SCREEN_COLS || r < 1 || r > SCREEN_ROWS) return 0;
    return pc_active_video()[(r - 1) * SCREEN_ROW_BYTES + (col - 1) * 2 + 1];
}

// The cursor's screen column.
int cursor_col() {
    int c = 0;
    int r = 0;
    crt_cursor(c, r);
    return c;
}

// The cursor's screen row.
int cursor_row() {
    int c = 0;
    int r = 0;
    crt_cursor(c, r);
    return r;
}

// Standard output since reset.
std::string std_out() { return st.std_out; }

// Bells since reset.
int bells() { return st.display.bells; }

// Cursor shapes set since reset.
std::vector<uint16_t> cursor_shapes() { return st.shapes; }

// The caller sends bytes.
void Line::feed(const std::string& bytes) {
    in_ += bytes;
    ++wake_count_.value;
    st.woken = true;
}

// The caller sends bytes after some emulated time.
void Line::feed_at(uint64_t after_ms, const std::string& bytes) { schedule(after_ms, 0, 0, false, this, bytes); }

// Carrier drops.
void Line::hang_up() {
    hung_ = true;
    ++wake_count_.value;
    st.woken = true;
}

// The modem's CTS.
void Line::set_cts(bool on) {
    cts_ = on;
    ++wake_count_.value;
    st.woken = true;
}

// Whether the line takes bytes.
void Line::set_writable(bool on) {
    writable_ = on;
    ++wake_count_.value;
    st.woken = true;
}

// What the PC sent since the last take.
std::string Line::take_output() {
    std::string out;
    out.swap(out_);
    return out;
}

// DTR as the PC set it.
bool Line::dtr() const { return dtr_; }

// RTS as the PC set it.
bool Line::rts() const { return rts_; }

// Speed as the PC set it.
uint32_t Line::baud() const { return baud_; }

// Data bits as the PC set them.
int Line::data_bits() const { return data_bits_; }

// Parity as the PC set it.
char Line::parity() const { return parity_; }

// Stop bits as the PC set them.
int Line::stop_bits() const { return stop_bits_; }

// Whether the PC handed the line back.
bool Line::closed() const { return closed_; }

// Hand over what the caller sent.
size_t Line::read(uint8_t* buf, size_t cap) {
    size_t n = 0;
    while (n < cap && in_pos_ < in_.size()) buf[n++] = static_cast<uint8_t>(in_[in_pos_++]);
    if (in_pos_ == in_.size()) {
        in_.clear();
        in_pos_ = 0;
    }
    return n;
}

// Take a byte unless the line is blocked; after a hang-up bytes vanish.
bool Line::write(uint8_t b) {
    if (!writable_) return false;
    if (!hung_) out_ += static_cast<char>(b);
    return true;
}

// DCD.
bool Line::carrier() { return !hung_; }

// CTS.
bool Line::cts() { return cts_; }

// DTR and RTS from the modem control register.
void Line::set_control(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
}

// Speed and format from the UART's registers.
void Line::set_format(uint32_t baud, int data_bits, char parity, int stop_bits) {
    baud_ = baud;
    data_bits_ = data_bits;
    parity_ = parity;
    stop_bits_ = stop_bits;
}

// The PC hands the line back.
void Line::close() { closed_ = true; }

// Attach the fake line behind a COM port.
Line& line(int com) {
    if (com < 1 || com > 4) com = 1;
    Line& l = st.lines[com - 1];
    io_bind_line(com, &l);
    return l;
}

}  // namespace fake
