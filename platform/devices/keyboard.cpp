// The keyboard buffer: keys the display hands over, taken by the console.
// One producer (the display's key poll) and one consumer (the console), so the
// ring's two indexes are each written by one side only.
#include "platform/devices/keyboard.h"

#include <atomic>

#include "platform/base/base.h"

namespace {

constexpr unsigned KBD_SLOTS = 256;  // room for a pasted line; a full buffer drops keys

struct KeyboardState {
    uint16_t keys[KBD_SLOTS];       // code in the low byte, scan code in the high byte
    std::atomic<unsigned> head{0};  // next slot to fill (producer)
    std::atomic<unsigned> tail{0};  // next slot to take (consumer)
    std::atomic<bool> brk{false};   // Ctrl-Break pressed, not yet dispatched
};

KeyboardState kbd;

}  // namespace

// Append a key; an ordinary key as (code, scan), an extended key as (0, scan).
void kbd_push(uint8_t code, uint8_t scan) {
    unsigned head = kbd.head.load(std::memory_order_relaxed);
    unsigned tail = kbd.tail.load(std::memory_order_acquire);
    if (head - tail >= KBD_SLOTS) return;  // buffer full: the key is lost, as on a PC
    kbd.keys[head % KBD_SLOTS] = static_cast<uint16_t>(code | (scan << 8));
    kbd.head.store(head + 1, std::memory_order_release);
    pc_note_activity();
}

// Ctrl-Break: only sets a flag, so a signal handler may call it.
void kbd_break() {
    kbd.brk.store(true, std::memory_order_relaxed);
    pc_stir();
}

// Whether the buffer holds a key.
bool kbd_waiting() { return kbd.head.load(std::memory_order_acquire) != kbd.tail.load(std::memory_order_relaxed); }

// Take the oldest key.
bool kbd_take(uint8_t& code, uint8_t& scan) {
    unsigned tail = kbd.tail.load(std::memory_order_relaxed);
    if (kbd.head.load(std::memory_order_acquire) == tail) return false;
    uint16_t k = kbd.keys[tail % KBD_SLOTS];
    kbd.tail.store(tail + 1, std::memory_order_release);
    code = static_cast<uint8_t>(k & 0xFF);
    scan = static_cast<uint8_t>(k >> 8);
    pc_note_activity();
    return true;
}

// Whether the buffer holds this key, first in line or behind others; it stays there.
bool kbd_holds(uint8_t code, uint8_t scan) {
    uint16_t want = static_cast<uint16_t>(code | (scan << 8));
    unsigned head = kbd.head.load(std::memory_order_acquire);
    for (unsigned i = kbd.tail.load(std::memory_order_relaxed); i != head; ++i)
        if (kbd.keys[i % KBD_SLOTS] == want) return true;
    return false;
}

// Keys in the buffer.
unsigned kbd_count() { return kbd.head.load(std::memory_order_acquire) - kbd.tail.load(std::memory_order_relaxed); }

// Every key goes, as the console would take them: on the consumer's side (the
// display's keys are handed over on the main thread too).
void kbd_drop_keys() { kbd.tail.store(kbd.head.load(std::memory_order_acquire), std::memory_order_release); }

// Whether Ctrl-Break waits to be taken; leaves it.
bool kbd_break_waiting() { return kbd.brk.load(std::memory_order_relaxed); }

// Whether Ctrl-Break was pressed since the last call; clears it.
bool kbd_take_break() {
    return kbd.brk.load(std::memory_order_relaxed) && kbd.brk.exchange(false, std::memory_order_relaxed);
}

// Empty buffer, no break.
void kbd_reset() {
    kbd.head.store(0);
    kbd.tail.store(0);
    kbd.brk.store(false);
}
