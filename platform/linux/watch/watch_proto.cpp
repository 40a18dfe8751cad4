// The watcher protocol's messages, and the door's check of what a watcher sends.
#include "platform/linux/watch/watch_proto.h"

#include <cstdio>
#include <cstring>

// Append one message.
void watch_put(std::string& out, uint8_t type, const void* payload, size_t n) {
    // A longer payload is cut, and the header then carries the cut length, so the reader still
    // finds the next message: 9000 bytes go out as 8192.
    if (n > WATCH_PAYLOAD_MAX) n = WATCH_PAYLOAD_MAX;
    // The length goes low byte first: 4004 (0x0FA4) is sent as A4 0F.
    char head[WATCH_HEADER] = {static_cast<char>(type), static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
    out.append(head, WATCH_HEADER);
    if (n) out.append(static_cast<const char*>(payload), n);
}

// HELLO: the magic and the version.
void watch_put_hello(std::string& out) {
    uint8_t p[5] = {WATCH_MAGIC[0], WATCH_MAGIC[1], WATCH_MAGIC[2], WATCH_MAGIC[3], WATCH_VERSION};
    watch_put(out, WATCH_HELLO, p, sizeof p);
}

// FRAME: cursor, shape, cells.
void watch_put_frame(std::string& out, const uint8_t* cells, int col, int row, uint16_t shape) {
    // Header and the four fixed payload bytes go out as one block, so the cells can follow without
    // being copied together first. Column and row are clamped because each has a single byte: 300
    // becomes 255 instead of wrapping to 44.
    char head[WATCH_HEADER + 4] = {static_cast<char>(WATCH_FRAME),
                                   static_cast<char>(WATCH_FRAME_BYTES & 0xFF),
                                   static_cast<char>(WATCH_FRAME_BYTES >> 8),
                                   static_cast<char>(col < 0     ? 0
                                                     : col > 255 ? 255
                                                                 : col),
                                   static_cast<char>(row < 0     ? 0
                                                     : row > 255 ? 255
                                                                 : row),
                                   static_cast<char>(shape & 0xFF),
                                   static_cast<char>(shape >> 8)};
    out.append(head, sizeof head);
    // The caller's cells must hold the full 4000 bytes; no length is passed to check against.
    out.append(reinterpret_cast<const char*>(cells), WATCH_CELLS);
}

// Cut bytes into messages.
bool watch_parse(WatchParser& p, const uint8_t* bytes, size_t n, WatchHandler on_msg, void* ctx) {
    // What is left of an unfinished message stays in p between calls, so the stream may be split
    // at any byte, even inside the header.
    size_t at = 0;
    while (at < n) {
        // The header first, then as much of the payload as it announces.
        size_t need = WATCH_HEADER;
        // With the header in and a length of 5 announced, need is 8 and the 5 payload bytes are
        // taken; before that only the header's own bytes are.
        if (p.have >= WATCH_HEADER) need += static_cast<size_t>(p.buf[1]) | (static_cast<size_t>(p.buf[2]) << 8);
        size_t take = need - p.have;
        if (take > n - at) take = n - at;
        std::memcpy(p.buf + p.have, bytes + at, take);
        p.have += take;
        at += take;
        if (p.have < WATCH_HEADER) break;
        size_t len = static_cast<size_t>(p.buf[1]) | (static_cast<size_t>(p.buf[2]) << 8);
        // The header is always taken by itself first, so a length over the limit is refused before
        // a payload byte is copied into buf. After this the parser must not be fed again, since
        // have still counts that header; both take functions see to it by remembering the failure.
        if (len > p.max_payload) return false;
        // A message without payload passes straight on to the handler.
        if (p.have < WATCH_HEADER + len) continue;
        // Cleared before the handler runs, so the next message starts afresh. The payload handed
        // over lies in buf and is overwritten by later bytes.
        p.have = 0;
        if (!on_msg(ctx, p.buf[0], p.buf + WATCH_HEADER, len)) return false;
    }
    return true;
}

// A HELLO of this protocol, and the version it speaks.
bool watch_hello_ok(const uint8_t* payload, size_t n, uint8_t& version) {
    // The version is only reported, not judged, so that the callers can name it in their refusal.
    if (n != 5 || std::memcmp(payload, WATCH_MAGIC, 4) != 0) return false;
    version = payload[4];
    return true;
}

namespace {

// Note what the watcher did wrong; the first reason stays.
bool fail(WatchDoorIn& in, const char* why) {
    if (!in.why[0]) std::snprintf(in.why, sizeof in.why, "%s", why);
    return false;
}

// One message from a watcher.
bool door_message(void* ctx, uint8_t type, const uint8_t* p, size_t n) {
    WatchDoorIn& in = *static_cast<WatchDoorIn*>(ctx);
    if (!in.greeted) {
        uint8_t version = 0;
        if (type != WATCH_HELLO || !watch_hello_ok(p, n, version))
            return fail(in, "it does not speak the watcher protocol");
        if (version != WATCH_VERSION) {
            char why[64];
            std::snprintf(why, sizeof why, "it speaks version %u of the watcher protocol, this door %u", version,
                          WATCH_VERSION);
            return fail(in, why);
        }
        in.greeted = true;
        return true;
    }
    switch (type) {
    case WATCH_KEY:
        // A flag bit other than bit 0 is refused: flags of 1 mean Ctrl-Break, 2 is malformed.
        if (n != 3 || (p[2] & ~1u) != 0) return fail(in, "it sent a malformed key");
        in.events->key(PcKey{p[0], p[1], (p[2] & 1) != 0});
        return true;
    case WATCH_INPUT:
        if (n > 0) in.events->input(p, n);
        return true;
    case WATCH_SIZE: {
        if (n != 4) return fail(in, "it sent a malformed size");
        // 80 columns by 25 rows arrive as 50 00 19 00 in hex.
        int cols = p[0] | (p[1] << 8);
        int rows = p[2] | (p[3] << 8);
        if (cols < 1 || rows < 1 || cols > 1000 || rows > 1000) return fail(in, "it sent an impossible size");
        in.events->size(cols, rows);
        return true;
    }
    default:
        // A second HELLO ends up here too and breaks the connection.
        return fail(in, "it sent a message the door does not know");
    }
}

}  // namespace

// Start a connection's incoming side.
void watch_door_init(WatchDoorIn& in) {
    in.parser.have = 0;
    in.parser.max_payload = WATCH_CHUNK_MAX;
    in.greeted = false;
    in.why[0] = 0;
    in.events = nullptr;
}

// Take what a watcher sent.
bool watch_door_take(WatchDoorIn& in, const uint8_t* bytes, size_t n, WatchDoorEvents& events) {
    // A recorded reason marks the connection as failed for good.
    if (in.why[0]) return false;
    in.events = &events;
    bool ok = watch_parse(in.parser, bytes, n, door_message, &in);
    in.events = nullptr;
    // When door_message refused, its own reason is already in why and fail keeps it; the texts
    // here count only when the parser refused a length.
    if (!ok)
        return fail(in, in.greeted ? "it sent a message longer than the protocol allows"
                                   : "it does not speak the watcher protocol");
    return true;
}

// A text fit for the terminal.
std::string watch_shown_text(const uint8_t* p, size_t n) {
    std::string out;
    // An ESC comes out as "?", so the other end cannot steer the terminal.
    for (size_t i = 0; i < n && i < 200; ++i) out += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
    if (n > 200) out += "...";
    return out;
}

namespace {

// One message from a door.
bool watcher_message(void* ctx, uint8_t type, const uint8_t* p, size_t n) {
    WatchWatcherIn& in = *static_cast<WatchWatcherIn*>(ctx);
    if (!in.greeted) {
        uint8_t version = 0;
        // Looked at before the HELLO check, because a refusing door sends this in its place.
        if (type == WATCH_REFUSED) {
            in.refusal = watch_shown_text(p, n);
            // The text must not stay empty: watch_watcher_take tells a refused stream by a
            // non-empty refusal.
            if (in.refusal.empty()) in.refusal = "the door refused without a reason";
            return false;
        }
        if (type != WATCH_HELLO || !watch_hello_ok(p, n, version)) {
            in.refusal = "it does not speak the watcher protocol";
            return false;
        }
        if (version != WATCH_VERSION) {
            in.refusal = "the door speaks version " + std::to_string(version) + " of the watcher protocol, this " +
                         "watcher " + std::to_string(WATCH_VERSION);
            return false;
        }
        in.greeted = true;
        return true;
    }
    switch (type) {
    case WATCH_FRAME: {
        if (n != WATCH_FRAME_BYTES) return true;  // not a screen this watcher can draw
        // The cursor is brought into the screen: column 0 becomes 1, and 90 becomes 80.
        const int col = p[0] < 1 ? 1 : p[0] > 80 ? 80 : p[0];
        const int row = p[1] < 1 ? 1 : p[1] > 25 ? 25 : p[1];
        in.events->frame(p + 4, col, row, static_cast<uint16_t>(p[2] | (p[3] << 8)));
        return true;
    }
    case WATCH_BELL:
        in.events->bell();
        return true;
    case WATCH_SHELL:
        // A SHELL without its row count leaves the whole screen up.
        in.events->shell(n >= 1 && p[0] <= 25 ? p[0] : 25);
        return true;
    case WATCH_OUTPUT:
        if (n > 0) in.events->output(p, n);
        return true;
    case WATCH_ENDED:
        in.events->ended();
        return true;
    case WATCH_BYE:
        // Stopping here drops whatever follows BYE in the same bytes; bye sets this end apart from
        // a failure.
        in.bye = true;
        return false;
    case WATCH_REFUSED:
        in.refusal = watch_shown_text(p, n);
        if (in.refusal.empty()) in.refusal = "the door refused without a reason";
        return false;
    default:
        // Returning true keeps the stream going, whereas the door breaks off on an unknown type.
        return true;  // a later door's message this watcher does not know
    }
}

}  // namespace

void watch_watcher_init(WatchWatcherIn& in) {
    // Zero is enough to forget an unfinished message; the old bytes in buf are never read.
    in.parser.have = 0;
    in.parser.max_payload = WATCH_PAYLOAD_MAX;
    in.greeted = false;
    in.bye = false;
    in.refusal.clear();
    in.events = nullptr;
}

// Take what a door sent.
bool watch_watcher_take(WatchWatcherIn& in, const uint8_t* bytes, size_t n, WatchWatcherEvents& events) {
    if (in.bye || !in.refusal.empty()) return false;
    in.events = &events;
    const bool ok = watch_parse(in.parser, bytes, n, watcher_message, &in);
    in.events = nullptr;
    // BYE leaves refusal empty and a handler's refusal keeps its text, so only an overlong message
    // is explained here.
    if (!ok && !in.bye && in.refusal.empty())
        in.refusal = in.greeted ? "the door sent a message longer than the protocol allows"
                                : "it does not speak the watcher protocol";
    return ok;
}
