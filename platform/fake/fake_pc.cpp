// Test doubles for the emulated PC's host.
#include "platform/fake/fake_pc.h"
#include "platform/machine.h"

namespace fake {

void reset(const char*) { pc_reset(); }
void set_args(const std::vector<std::string>&) {}
void set_env(const std::string&, const std::string&) {}
void map_drive(char, const std::string&) {}
void set_cwd(const std::string&) {}
void set_video_mode(int) {}
void key(uint8_t) {}
void ext(uint8_t) {}
void text(const std::string&) {}
void key_at(uint64_t, uint8_t) {}
void ext_at(uint64_t, uint8_t) {}
void break_at(uint64_t) {}
uint64_t elapsed_ms() { return 0; }
void advance_ms(uint64_t) {}
int run(void (*fn)()) {
    try {
        fn();
    } catch (const ProgramExit& e) {
        return e.code;
    }
    return -1;
}
std::string row(int) { return std::string(80, ' '); }
uint8_t ch(int, int) { return ' '; }
uint8_t attr(int, int) { return 7; }
int cursor_col() { return 1; }
int cursor_row() { return 1; }
std::string std_out() { return std::string(); }
int bells() { return 0; }
std::vector<uint16_t> cursor_shapes() { return {}; }

void Line::feed(const std::string&) {}
void Line::hang_up() {}
void Line::set_cts(bool) {}
void Line::set_writable(bool) {}
std::string Line::take_output() { return std::string(); }
bool Line::dtr() const { return false; }
bool Line::rts() const { return false; }
uint32_t Line::baud() const { return 0; }
int Line::data_bits() const { return 8; }
char Line::parity() const { return 'N'; }
int Line::stop_bits() const { return 1; }
bool Line::closed() const { return false; }

Line& line(int) {
    static Line l;
    return l;
}

}  // namespace fake
