// The host lines behind the COM ports, chosen from a PEERSCOPE_COMn value.
#include "platform/linux/lines.h"

namespace {

// A line with nothing behind it: no carrier, no CTS, bytes vanish.
struct NoLine final : HostLine {
    size_t read(uint8_t*, size_t) override { return 0; }
    bool write(uint8_t) override { return true; }
    bool carrier() override { return false; }
    bool cts() override { return false; }
    void set_control(bool, bool) override {}
    void set_format(uint32_t, int, char, int) override {}
    void close() override {}
};

}  // namespace

// Make the line a setting's value names; for now every value gives an empty line.
HostLine* make_host_line(const std::string& value, std::string& err, std::string& diag) {
    (void)value;
    (void)err;
    (void)diag;
    return new NoLine();
}

// True when the value names standard input and output.
bool line_uses_stdio(const std::string& value) { return value == "stdio"; }
