// Fuzzes the local ANSI renderer over an 80x25 screen with the door's window
// of rows 1-23: any byte stream, split anywhere, must keep the cursor inside
// the window and leave the status rows alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "door/console/ansi.h"
#include "platform/services/crt.h"
#include "platform/fake/fake_pc.h"

// The first byte picks where the stream is split between calls; the rest is rendered.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fake::reset();
    ansi_reset();
    crt_window(1, 1, 80, 23);
    crt_set_text_attr(0x07);
    size_t chunk = data[0] == 0 ? 255 : data[0];
    for (size_t at = 1; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        ansi_render(ss_make(reinterpret_cast<const char*>(data + at), n));
        if (fake::cursor_col() < 1 || fake::cursor_col() > 80) std::abort();
        if (fake::cursor_row() < 1 || fake::cursor_row() > 23) std::abort();
    }
    for (int col = 1; col <= 80; ++col) {
        if (fake::ch(col, 24) != ' ' || fake::ch(col, 25) != ' ') std::abort();
    }
    return 0;
}
