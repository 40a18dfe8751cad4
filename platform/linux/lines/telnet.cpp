// The telnet filter: a byte-at-a-time parser over the caller's stream.
#include "platform/linux/lines/telnet.h"

namespace telnet {

namespace {

// Options this side agrees to perform: binary output, its own echo, no go-ahead.
bool we_support(uint8_t opt) { return opt == OPT_BINARY || opt == OPT_ECHO || opt == OPT_SGA; }

// Options the caller may perform: binary input and no go-ahead (its echo is refused).
bool he_supports(uint8_t opt) { return opt == OPT_BINARY || opt == OPT_SGA; }

// Append IAC verb opt to the reply when it fits; a reply that does not fit is dropped.
void answer(uint8_t verb, uint8_t opt, uint8_t* reply, size_t cap, size_t* len) {
    if (*len + 3 > cap) return;
    reply[*len] = IAC;
    reply[*len + 1] = verb;
    reply[*len + 2] = opt;
    *len += 3;
}

// The caller asks us to perform opt (DO) or to stop (DONT). Answers only on a
// change of state, so two sides that disagree never loop.
void on_do(Filter& f, bool enable, uint8_t opt, uint8_t* reply, size_t cap, size_t* len) {
    OptState& s = f.us[opt];
    if (enable) {
        if (s == OptState::YES) return;
        if (!we_support(opt)) {
            // Refuse; a refusal is sent again for a repeated request, which is harmless.
            s = OptState::NO;
            answer(WONT, opt, reply, cap, len);
            return;
        }
        bool asked = s == OptState::WANT_YES;
        s = OptState::YES;
        if (!asked) answer(WILL, opt, reply, cap, len);
        return;
    }
    bool was_yes = s == OptState::YES;
    s = OptState::NO;
    if (was_yes) answer(WONT, opt, reply, cap, len);
}

// The caller offers to perform opt (WILL) or says it will not (WONT).
void on_will(Filter& f, bool enable, uint8_t opt, uint8_t* reply, size_t cap, size_t* len) {
    OptState& s = f.him[opt];
    if (enable) {
        if (s == OptState::YES) return;
        if (!he_supports(opt)) {
            s = OptState::NO;
            answer(DONT, opt, reply, cap, len);
            return;
        }
        bool asked = s == OptState::WANT_YES;
        s = OptState::YES;
        if (!asked) answer(DO, opt, reply, cap, len);
        return;
    }
    bool was_yes = s == OptState::YES;
    s = OptState::NO;
    if (was_yes) answer(DONT, opt, reply, cap, len);
}

}  // namespace

// A filter at the start of a connection, nothing negotiated.
void reset(Filter& f) {
    f.in = Filter::In::DATA;
    f.verb = 0;
    f.cr_seen = false;
    for (int i = 0; i < 256; ++i) {
        f.us[i] = OptState::NO;
        f.him[i] = OptState::NO;
    }
}

// The opening negotiation; each option asked for waits for the caller's answer.
size_t greeting(Filter& f, uint8_t* out) {
    static const uint8_t asks[5][2] = {
        {WILL, OPT_ECHO}, {WILL, OPT_SGA}, {DO, OPT_SGA}, {WILL, OPT_BINARY}, {DO, OPT_BINARY},
    };
    size_t n = 0;
    for (const auto& a : asks) {
        out[n++] = IAC;
        out[n++] = a[0];
        out[n++] = a[1];
        if (a[0] == WILL) f.us[a[1]] = OptState::WANT_YES;
        if (a[0] == DO) f.him[a[1]] = OptState::WANT_YES;
    }
    return n;
}

// Filter the caller's bytes into data and answers.
size_t receive(Filter& f, const uint8_t* in, size_t n, uint8_t* data, uint8_t* reply, size_t reply_cap,
               size_t* reply_len) {
    size_t out = 0;
    *reply_len = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = in[i];
        switch (f.in) {
        case Filter::In::DATA:
            if (b == IAC) {
                f.in = Filter::In::COMMAND;
                break;
            }
            // CR LF and CR NUL are one CR; a CR before anything else stays a CR.
            if (f.cr_seen && (b == '\n' || b == 0)) {
                f.cr_seen = false;
                break;
            }
            f.cr_seen = b == '\r';
            data[out++] = b;
            break;
        case Filter::In::COMMAND:
            // IAC IAC: a data byte 255.
            if (b == IAC) {
                f.in = Filter::In::DATA;
                f.cr_seen = false;
                data[out++] = IAC;
                break;
            }
            // IAC WILL/WONT/DO/DONT opt: negotiation.
            if (b >= WILL && b <= DONT) {
                f.verb = b;
                f.in = Filter::In::OPTION;
                break;
            }
            // IAC SB ... IAC SE: a subnegotiation, dropped whole.
            if (b == SB) {
                f.in = Filter::In::SUBNEG;
                break;
            }
            // IAC NOP, DM, BRK, IP, AO, AYT, EC, EL, GA, or a stray byte: dropped.
            f.in = Filter::In::DATA;
            break;
        case Filter::In::OPTION:
            if (f.verb == DO || f.verb == DONT) on_do(f, f.verb == DO, b, reply, reply_cap, reply_len);
            if (f.verb == WILL || f.verb == WONT) on_will(f, f.verb == WILL, b, reply, reply_cap, reply_len);
            f.in = Filter::In::DATA;
            break;
        case Filter::In::SUBNEG:
            if (b == IAC) f.in = Filter::In::SUBNEG_IAC;
            break;
        case Filter::In::SUBNEG_IAC:
            // IAC SE ends it; IAC IAC is an escaped 255 inside it.
            f.in = b == SE ? Filter::In::DATA : Filter::In::SUBNEG;
            break;
        }
    }
    return out;
}

// Double each 255 while the encoding fits.
size_t encode(const uint8_t* in, size_t n, uint8_t* out, size_t out_cap, size_t* used) {
    size_t i = 0;
    size_t o = 0;
    for (; i < n; ++i) {
        size_t need = in[i] == IAC ? 2 : 1;
        if (o + need > out_cap) break;
        out[o++] = in[i];
        if (need == 2) out[o++] = IAC;
    }
    *used = i;
    return o;
}

}  // namespace telnet
