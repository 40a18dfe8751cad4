// The key decoder: terminal byte strings of xterm, tmux, the Linux console and
// rxvt to PC keys, the lone-ESC wait, Alt keys and UTF-8 text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/screen/keys.h"

namespace {

// Decoded keys written as text: "13,28" for an ordinary or extended key, "BRK".
struct Decoded {
    KeyDecoder d;
    std::vector<std::string> keys;

    Decoded() { keys_init(d); }

    static void sink(void* ctx, const PcKey& k) {
        auto* self = static_cast<Decoded*>(ctx);
        self->keys.push_back(k.is_break ? "BRK" : std::to_string(k.code) + "," + std::to_string(k.scan));
    }
    // Bytes arriving at once at time t (microseconds).
    Decoded& feed(const std::string& bytes, uint64_t t) {
        keys_feed(d, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), t, sink, this);
        return *this;
    }
    Decoded& idle(uint64_t t) {
        keys_idle(d, t, sink, this);
        return *this;
    }
    // Everything decoded so far, joined with blanks.
    std::string str() const {
        std::string r;
        for (const std::string& k : keys) r += (r.empty() ? "" : " ") + k;
        return r;
    }
};

// Decode bytes that arrive together, then let the ESC wait run out.
std::string decode(const std::string& bytes) {
    Decoded dec;
    dec.feed(bytes, 1000000).idle(1000000 + KEY_ESC_WAIT_US);
    return dec.str();
}

TEST(Keys, EveryKeyFromEachTerminal) {
    struct Case {
        const char* name;
        const char* bytes;
        const char* key;
    } cases[] = {
        {"Enter CR", "\r", "13,28"},         {"Enter LF", "\n", "13,28"},
        {"Backspace BS", "\b", "8,14"},      {"Backspace DEL", "\x7f", "8,14"},
        {"Tab", "\t", "9,15"},               {"Ctrl-C", "\x03", "3,46"},
        {"F1 xterm", "\033OP", "0,59"},      {"F1 console", "\033[[A", "0,59"},
        {"F1 rxvt", "\033[11~", "0,59"},     {"F2 xterm", "\033OQ", "0,60"},
        {"F2 console", "\033[[B", "0,60"},   {"F3 xterm", "\033OR", "0,61"},
        {"F3 console", "\033[[C", "0,61"},   {"F4 xterm", "\033OS", "0,62"},
        {"F4 console", "\033[[D", "0,62"},   {"F5 xterm", "\033[15~", "0,63"},
        {"F5 console", "\033[[E", "0,63"},   {"F6", "\033[17~", "0,64"},
        {"F7", "\033[18~", "0,65"},          {"F8", "\033[19~", "0,66"},
        {"F9", "\033[20~", "0,67"},          {"F10", "\033[21~", "0,68"},
        {"Home xterm", "\033[H", "0,71"},    {"Home app", "\033OH", "0,71"},
        {"Home tmux/console", "\033[1~", "0,71"}, {"Home rxvt", "\033[7~", "0,71"},
        {"End xterm", "\033[F", "0,79"},     {"End app", "\033OF", "0,79"},
        {"End tmux/console", "\033[4~", "0,79"},  {"End rxvt", "\033[8~", "0,79"},
        {"Up", "\033[A", "0,72"},            {"Up app", "\033OA", "0,72"},
        {"Down", "\033[B", "0,80"},          {"Down app", "\033OB", "0,80"},
        {"Right", "\033[C", "0,77"},         {"Right app", "\033OC", "0,77"},
        {"Left", "\033[D", "0,75"},          {"Left app", "\033OD", "0,75"},
        {"PgUp", "\033[5~", "0,73"},         {"PgDn", "\033[6~", "0,81"},
        {"Ins", "\033[2~", "0,82"},          {"Del", "\033[3~", "0,83"},
        {"Alt-D", "\033d", "0,32"},          {"Alt-Shift-D", "\033D", "0,32"},
        {"Alt-Q", "\033q", "0,16"},          {"Alt-M", "\033m", "0,50"},
        {"Alt-1", "\0331", "0,120"},         {"Alt-0", "\0330", "0,129"},
        {"plain a", "a", "97,30"},           {"plain Z", "Z", "90,44"},
        {"blank", " ", "32,57"},             {"Ctrl-A", "\x01", "1,30"},
        {"Ctrl-Break", "\x1c", "BRK"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.key) << c.name;
}

// Alt with each letter gives that letter's PC scan code.
TEST(Keys, AltLetterScanTable) {
    const char* letters = "qwertyuiopasdfghjklzxcvbnm";
    const int scans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                         33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
    for (int i = 0; i < 26; ++i) {
        std::string seq = std::string("\033") + letters[i];
        EXPECT_EQ(decode(seq), "0," + std::to_string(scans[i])) << letters[i];
    }
}

// A lone ESC is Esc only once the wait has passed with no more bytes.
TEST(Keys, LoneEscAfterTheWait) {
    Decoded dec;
    dec.feed("\033", 1000000);
    dec.idle(1000000 + KEY_ESC_WAIT_US - 1);
    EXPECT_EQ(dec.str(), "");
    EXPECT_EQ(keys_deadline(dec.d), 1000000 + KEY_ESC_WAIT_US);
    dec.idle(1000000 + KEY_ESC_WAIT_US);
    EXPECT_EQ(dec.str(), "27,1");
    EXPECT_EQ(keys_deadline(dec.d), 0u);
}

// ESC then a letter within the wait is Alt; after the wait it is Esc and the letter.
TEST(Keys, EscThenLetterByTiming) {
    Decoded quick;
    quick.feed("\033", 1000000).feed("d", 1000000 + 10000);
    EXPECT_EQ(quick.str(), "0,32");
    Decoded slow;
    slow.feed("\033", 1000000).feed("d", 1000000 + KEY_ESC_WAIT_US + 1);
    EXPECT_EQ(slow.str(), "27,1 100,32");
}

// A sequence split over reads still decodes, while the parts come quickly.
TEST(Keys, SequenceSplitOverReads) {
    Decoded dec;
    dec.feed("\033[", 0).feed("1", 5000).feed("8~", 9000);
    EXPECT_EQ(dec.str(), "0,65");
}

// Unknown escape sequences are swallowed whole, never passed on as keys.
TEST(Keys, UnknownSequencesSwallowed) {
    struct Case {
        const char* bytes;
        const char* keys;
    } cases[] = {
        {"\033[1;5Ax", "120,45"},         // Ctrl-Up (xterm modifiers), then x
        {"\033[200~y", "121,21"},         // bracketed paste start
        {"\033[[Zq", "113,16"},           // console form not in the table
        {"\033OZk", "107,37"},            // unknown SS3 key
        {"\033[23$j", "106,36"},          // rxvt Shift-F11
        {"\033[?1;2c", ""},               // a device attributes reply
        {"\033[12345678901234567890;1Hc", "99,46"},  // too long: skipped to its end
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << c.bytes + 1;
}

// ESC ESC is Esc and a new ESC; ESC before a control code is Esc and that key.
TEST(Keys, EscBeforeOtherBytes) {
    EXPECT_EQ(decode("\033\033"), "27,1 27,1");
    EXPECT_EQ(decode("\033\r"), "27,1 13,28");
    EXPECT_EQ(decode("\033\033[A"), "27,1 0,72");
}

// UTF-8 text becomes code page 437 where it has a code; the rest is dropped.
TEST(Keys, Utf8ToCp437) {
    struct Case {
        const char* bytes;
        const char* keys;
    } cases[] = {
        {"\xc3\xa9", "130,0"},           // é
        {"\xc3\x89", "144,0"},           // É
        {"\xc3\xb1", "164,0"},           // ñ
        {"\xe2\x96\x91", "176,0"},       // light shade
        {"\xe2\x98\xba", "1,0"},         // smiling face
        {"\xc2\xa3", "156,0"},           // pound sign
        {"\xe2\x82\xac", ""},            // euro sign: not in code page 437
        {"\xf0\x9f\x98\x80", ""},        // emoji: not in code page 437
        {"\xc0\xaf", ""},                // overlong: not a character
        {"\xc3", ""},                    // cut short, then nothing
        {"\xc3" "a", "97,30"},           // cut short by a plain byte
        {"\x80\xff" "b", "98,48"},       // stray bytes dropped
        {"a\xc3\xa9z", "97,30 130,0 122,44"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << c.bytes;
}

// A UTF-8 character split over reads still decodes.
TEST(Keys, Utf8SplitOverReads) {
    Decoded dec;
    dec.feed("\xc3", 0).feed("\xa9", 1000);
    EXPECT_EQ(dec.str(), "130,0");
}

// The running terminal's own sequences are decoded too, before the table.
TEST(Keys, TerminalSequences) {
    Decoded dec;
    EXPECT_TRUE(keys_add_sequence(dec.d, "\033[24;1~", 0, 59));
    EXPECT_FALSE(keys_add_sequence(dec.d, "x", 0, 59));
    EXPECT_FALSE(keys_add_sequence(dec.d, nullptr, 0, 59));
    dec.feed("\033[24;1~\033[24~", 0).idle(KEY_ESC_WAIT_US);
    EXPECT_EQ(dec.str(), "0,59 0,134");
}

// Arbitrary bytes never crash the decoder or leave it stuck.
TEST(Keys, AnyBytesThenRecovers) {
    Decoded dec;
    uint32_t x = 12345;
    std::string junk;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        junk.push_back(static_cast<char>(x >> 16));
    }
    dec.feed(junk, 0).idle(KEY_ESC_WAIT_US);
    dec.keys.clear();
    dec.feed("\033[A", 2 * KEY_ESC_WAIT_US);
    EXPECT_EQ(dec.str(), "0,72");
}

}  // namespace
