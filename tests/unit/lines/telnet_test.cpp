// The telnet filter on its own: commands, subnegotiation, CR handling, option
// answers and 255 escaping, fed in one piece and in every split.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include "platform/linux/lines/telnet.h"

namespace {

using namespace telnet;

// Bytes as a string, for readable expectations.
std::string B(std::initializer_list<int> bytes) {
    // Bytes are pushed one at a time so that a 0 in the middle survives. A string built from a
    // plain C literal would stop there, and the CR NUL cases depend on it.
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// What a filter gives for its input: the data and the answers.
struct Out {
    std::string data;
    std::string reply;
};

// Feed chunks to f one by one and collect what comes out.
Out feed(Filter& f, const std::vector<std::string>& chunks) {
    Out o;
    for (const std::string& c : chunks) {
        // The extra byte gives an empty chunk a real buffer as well, since data() of an empty
        // vector may be null. Data needs no more room than the input, because the filter only
        // removes bytes. The 64 reply bytes are per chunk and hold 21 three-byte answers.
        std::vector<uint8_t> data(c.size() + 1), reply(64);
        size_t rl = 0;
        size_t n = receive(f, reinterpret_cast<const uint8_t*>(c.data()), c.size(), data.data(), reply.data(),
                           reply.size(), &rl);
        o.data.append(reinterpret_cast<char*>(data.data()), n);
        o.reply.append(reinterpret_cast<char*>(reply.data()), rl);
    }
    return o;
}

// A filter that has sent its greeting, as on a fresh connection.
Filter greeted() {
    Filter f;
    reset(f);
    uint8_t g[GREETING_LEN];
    // The greeting bytes are thrown away, but the call has to be made: it leaves the offers
    // outstanding in f, and the option cases expect an acceptance of those offers to get no
    // answer.
    greeting(f, g);
    return f;
}

// The whole greeting is compared, so the order of the five three-byte requests is fixed along with
// their content.
TEST(TelnetFilter, GreetingAsksForCharacterModeBinaryAndOwnEcho) {
    Filter f;
    reset(f);
    uint8_t g[GREETING_LEN];
    size_t n = greeting(f, g);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(g), n),
              B({IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SGA, IAC, DO, OPT_SGA, IAC, WILL, OPT_BINARY, IAC, DO,
                 OPT_BINARY}));
}

struct DataCase {
    const char* what;
    std::string in;
    std::string data;
};

TEST(TelnetFilter, DataAfterCommandsAreTakenOut) {
    // A CR is passed on at once, and the filter then remembers to swallow one LF or NUL after it.
    // That is why "\r\n\n" keeps its second LF and "\r\r\n" keeps both CRs. A command in between
    // does not clear that memory, so CR, IAC 241, LF gives just the CR.
    const DataCase cases[] = {
        {"plain text passes", "Hello", "Hello"},
        {"IAC IAC is one 255", B({'a', IAC, IAC, 'b'}), B({'a', 255, 'b'})},
        {"two escaped 255s", B({IAC, IAC, IAC, IAC}), B({255, 255})},
        {"NOP, AYT, GA, IP are dropped", B({'x', IAC, 241, IAC, 246, IAC, 249, IAC, 244, 'y'}), "xy"},
        {"a negotiation is dropped", B({IAC, DO, 24, 'k'}), "k"},
        {"subnegotiation dropped whole", B({'a', IAC, SB, 24, 0, 'x', 't', 'e', 'r', 'm', IAC, SE, 'b'}), "ab"},
        {"IAC IAC inside subnegotiation", B({IAC, SB, 31, IAC, IAC, 0, 80, IAC, SE, 'z'}), "z"},
        {"CR LF is one CR", "a\r\nb", "a\rb"},
        {"CR NUL is one CR", B({'a', '\r', 0, 'b'}), "a\rb"},
        {"lone CR stays before other bytes", "a\rb", "a\rb"},
        {"CR CR LF keeps both CRs", "\r\r\n", "\r\r"},
        {"LF alone passes", "a\nb", "a\nb"},
        {"NUL alone passes", B({0, 'a'}), B({0, 'a'})},
        {"CR LF LF keeps the second LF", "\r\n\n", "\r\n"},
        {"CR then escaped 255", B({'\r', IAC, IAC}), B({'\r', 255})},
        {"CR, a command, then LF", B({'\r', IAC, 241, '\n'}), "\r"},
    };
    for (const DataCase& c : cases) {
        Filter f = greeted();
        EXPECT_EQ(feed(f, {c.in}).data, c.data) << c.what;
    }
}

TEST(TelnetFilter, EverySplitGivesTheSameResult) {
    // This stream puts every kind of multi-byte state in the path of a split: CR LF, CR NUL, a
    // doubled IAC both in data and inside a subnegotiation, and two negotiations. The final CR
    // must come out without waiting for a following byte.
    const std::string in = B({'a', '\r', '\n', IAC, SB, 24, 0, 'v', 't', IAC, IAC, IAC, SE, 'b', IAC, IAC, '\r',
                              0, IAC, DO, 24, IAC, WILL, 31, 'c', '\r'});
    Filter whole = greeted();
    Out expected = feed(whole, {in});
    // Pinning the unsplit result by hand keeps the loops below from merely comparing two equally
    // wrong outputs.
    ASSERT_EQ(expected.data, B({'a', '\r', 'b', 255, '\r', 'c', '\r'}));
    for (size_t i = 0; i <= in.size(); ++i) {
        // Starting j at i, and letting both reach in.size(), also feeds empty chunks, which must
        // leave the state between reads untouched.
        for (size_t j = i; j <= in.size(); ++j) {
            Filter f = greeted();
            Out o = feed(f, {in.substr(0, i), in.substr(i, j - i), in.substr(j)});
            EXPECT_EQ(o.data, expected.data) << "split at " << i << "," << j;
            EXPECT_EQ(o.reply, expected.reply) << "split at " << i << "," << j;
        }
    }
}

TEST(TelnetFilter, RandomStreamsSplitAnywhereMatchTheWholeStream) {
    // The fixed seed makes each run produce the same streams, so a failure can be repeated.
    std::mt19937 rng(12345);
    const uint8_t alphabet[] = {IAC, IAC, DO, DONT, WILL, WONT, SB, SE, '\r', '\n', 0, 1, 3, 24, 'a'};
    for (int round = 0; round < 300; ++round) {
        std::string in;
        // At 64 bytes or fewer, a stream holds at most 21 three-byte negotiations, so its answers
        // take at most 63 bytes and fit the reply buffer in feed. Longer streams could lose
        // answers when fed whole but not when split, and the comparison would then fail.
        int len = 1 + static_cast<int>(rng() % 64);
        for (int i = 0; i < len; ++i) in.push_back(static_cast<char>(alphabet[rng() % sizeof alphabet]));
        Filter whole = greeted();
        Out expected = feed(whole, {in});
        std::vector<std::string> chunks;
        for (size_t at = 0; at < in.size();) {
            size_t n = 1 + rng() % 5;
            chunks.push_back(in.substr(at, n));
            at += n;
        }
        Filter f = greeted();
        Out o = feed(f, chunks);
        EXPECT_EQ(o.data, expected.data);
        EXPECT_EQ(o.reply, expected.reply);
        // Every data byte uses up at least one input byte, a rule the buffer size in feed relies
        // on.
        EXPECT_LE(o.data.size(), in.size());
    }
}

struct OptionCase {
    const char* what;
    std::vector<std::string> steps;   // what the caller sends, one read each
    std::string reply;                // every answer, in order
};

TEST(TelnetFilter, OptionsAreAnsweredOnlyOnAChange) {
    const OptionCase cases[] = {
        {"accepting what we asked for needs no answer",
         {B({IAC, DO, OPT_ECHO, IAC, DO, OPT_SGA, IAC, WILL, OPT_SGA, IAC, DO, OPT_BINARY, IAC, WILL, OPT_BINARY})},
         ""},
        {"refusing what we asked for needs no answer",
         {B({IAC, DONT, OPT_ECHO, IAC, WONT, OPT_BINARY})},
         ""},
        {"an option we do not perform is refused", {B({IAC, DO, 24})}, B({IAC, WONT, 24})},
        {"an option we do not want from the caller is refused", {B({IAC, WILL, 31})}, B({IAC, DONT, 31})},
        {"the caller's own echo is refused", {B({IAC, WILL, OPT_ECHO})}, B({IAC, DONT, OPT_ECHO})},
        {"switching our echo off after it was on is confirmed once",
         {B({IAC, DO, OPT_ECHO}), B({IAC, DONT, OPT_ECHO}), B({IAC, DONT, OPT_ECHO})},
         B({IAC, WONT, OPT_ECHO})},
        {"asking for our echo again after it was off is agreed",
         {B({IAC, DONT, OPT_ECHO}), B({IAC, DO, OPT_ECHO}), B({IAC, DO, OPT_ECHO})},
         B({IAC, WILL, OPT_ECHO})},
        {"the caller stopping binary after agreeing is confirmed",
         {B({IAC, WILL, OPT_BINARY}), B({IAC, WONT, OPT_BINARY})},
         B({IAC, DONT, OPT_BINARY})},
        {"the caller offering SGA again after refusing is agreed",
         {B({IAC, WONT, OPT_SGA}), B({IAC, WILL, OPT_SGA})},
         B({IAC, DO, OPT_SGA})},
        {"a negotiation for an option never mentioned, switched off, gets no answer",
         {B({IAC, DONT, 24, IAC, WONT, 24})},
         ""},
    };
    for (const OptionCase& c : cases) {
        // The steps of one case share a filter, since the later answers depend on what the earlier
        // ones settled.
        Filter f = greeted();
        EXPECT_EQ(feed(f, c.steps).reply, c.reply) << c.what;
    }
}

TEST(TelnetFilter, AnswersThatDoNotFitAreDroppedNotOverrun) {
    Filter f = greeted();
    std::string in;
    // Each of the ten requests would earn a three-byte refusal, 30 bytes in all against room for
    // 8.
    for (int opt = 100; opt < 110; ++opt) in += B({IAC, DO, opt});
    uint8_t data[64];
    uint8_t reply[8];
    // The odd starting value shows that receive sets the count itself.
    size_t rl = 99;
    size_t n = receive(f, reinterpret_cast<const uint8_t*>(in.data()), in.size(), data, reply, sizeof reply, &rl);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(rl, 6u);  // two whole answers fit in 8 bytes, never a part of a third
}

// Two ends running this filter answer each other until nothing is left to say.
TEST(TelnetFilter, TwoEndsNeverLoopOnNegotiation) {
    Filter a, b;
    reset(a);
    reset(b);
    uint8_t ga[GREETING_LEN], gb[GREETING_LEN];
    std::string to_b(reinterpret_cast<char*>(ga), greeting(a, ga));
    std::string to_a(reinterpret_cast<char*>(gb), greeting(b, gb));
    int rounds = 0;
    // The limit of 20 ends the test even if the two ends do keep answering each other.
    while ((!to_a.empty() || !to_b.empty()) && rounds < 20) {
        // Both ends read before either message is replaced, so the greetings cross as they would
        // on a real connection. Here from_a is what b made of a's bytes, so its reply goes back to
        // a.
        Out from_a = feed(b, {to_b});
        Out from_b = feed(a, {to_a});
        EXPECT_TRUE(from_a.data.empty());
        EXPECT_TRUE(from_b.data.empty());
        to_b = from_b.reply;
        to_a = from_a.reply;
        ++rounds;
    }
    // Two rounds are expected: the first brings each end's refusal of the other's echo, and the
    // second takes those refusals in without an answer.
    EXPECT_LT(rounds, 4);
    EXPECT_EQ(a.us[OPT_ECHO], OptState::NO);  // both wanted to echo; each refused the other's
    EXPECT_EQ(a.us[OPT_BINARY], OptState::YES);
    EXPECT_EQ(a.him[OPT_SGA], OptState::YES);
}

struct EncodeCase {
    const char* what;
    std::string in;
    size_t cap;
    std::string out;
    // Input bytes consumed, not output bytes written. The caller needs it to know where to resume
    // when the room runs out.
    size_t used;
};

TEST(TelnetFilter, EncodeDoubles255AndNeverSplitsAPair) {
    // With 'a', 255 and room for 2, the 'a' leaves one free byte, too little for the doubled 255.
    // So one byte is written, used is 1, and the 255 waits for the next call.
    const EncodeCase cases[] = {
        {"plain bytes pass", "abc", 16, "abc", 3},
        {"255 is doubled", B({'a', 255, 'b'}), 16, B({'a', 255, 255, 'b'}), 3},
        {"CR LF and CR pass as they are", "\r\n\r", 16, "\r\n\r", 3},
        {"room for half a pair takes only the byte before", B({'a', 255}), 2, "a", 1},
        {"room runs out mid text", "abcdef", 4, "abcd", 4},
        {"nothing to do", "", 4, "", 0},
    };
    for (const EncodeCase& c : cases) {
        uint8_t out[32];
        size_t used = 99;
        size_t n = encode(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), out, c.cap, &used);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.out) << c.what;
        EXPECT_EQ(used, c.used) << c.what;
    }
}

}  // namespace
