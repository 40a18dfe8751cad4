// The telnet side of a line: takes commands and option negotiation out of what
// the caller sends, answers options, and escapes byte 255 in what the door sends.
// Pure: no descriptors, no clock, so it can be tested and fuzzed on its own.
#pragma once
#include <cstddef>
#include <cstdint>

namespace telnet {

constexpr uint8_t IAC = 255;
constexpr uint8_t DONT = 254;
constexpr uint8_t DO = 253;
constexpr uint8_t WONT = 252;
constexpr uint8_t WILL = 251;
constexpr uint8_t SB = 250;
constexpr uint8_t SE = 240;

constexpr uint8_t OPT_BINARY = 0;
constexpr uint8_t OPT_ECHO = 1;
constexpr uint8_t OPT_SGA = 3;

// Where one side of one option stands (a small form of the RFC 1143 states).
enum class OptState : uint8_t { NO, YES, WANT_YES };

// Every byte of the greeting fits in this many bytes; every reply to one
// received command fits in MAX_REPLY.
constexpr size_t GREETING_LEN = 15;
constexpr size_t MAX_REPLY = 3;

// The filter's whole state between two reads from the caller.
struct Filter {
    enum class In : uint8_t { DATA, COMMAND, OPTION, SUBNEG, SUBNEG_IAC } in;  // where the parser stands
    uint8_t verb;       // WILL/WONT/DO/DONT waiting for its option byte
    bool cr_seen;       // the last data byte was CR: a following LF or NUL is dropped
    OptState us[256];   // options this side performs (we said WILL)
    OptState him[256];  // options the caller performs (we said DO)
};

// A filter at the start of a connection, nothing negotiated.
void reset(Filter& f);

// The opening negotiation (character mode, binary both ways, the door's own
// echo) into out, which has room for GREETING_LEN bytes; marks those options
// as asked for. Returns the byte count.
size_t greeting(Filter& f, uint8_t* out);

// Filter n bytes from the caller: data bytes go to data (room for n bytes),
// answers to the caller's negotiation to reply (room for reply_cap bytes; an
// answer that does not fit is dropped). Returns the data byte count and sets
// *reply_len.
size_t receive(Filter& f, const uint8_t* in, size_t n, uint8_t* data, uint8_t* reply, size_t reply_cap,
               size_t* reply_len);

// Escape the door's bytes for the wire: each 255 is sent twice. Takes bytes from
// in while their encoding fits in out_cap; sets *used to the bytes taken and
// returns the bytes written.
size_t encode(const uint8_t* in, size_t n, uint8_t* out, size_t out_cap, size_t* used);

}  // namespace telnet
