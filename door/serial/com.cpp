// The serial link's UART driver (placeholder so the door links).
#include "door/serial/com.h"

PortState com;

// Opens nothing yet.
void com_open(int16_t) {}
// Closes nothing yet.
void com_close() {}
// Ignored.
void com_set_rate(int32_t) {}
// Ignored.
void com_set_line(int16_t, int16_t, int16_t) {}
// Ignored.
void com_set_params(int32_t, int16_t, int16_t, int16_t) {}
// Ignored.
void com_set_fifo(int16_t) {}
// Nothing ever arrives.
bool com_char_ready() { return false; }
// Empty ring.
uint8_t com_read_char() { return 255; }
// No carrier.
bool com_carrier() { return false; }
// Dropped.
void com_send_char(uint8_t) {}
// Dropped.
void com_send_string(const ShortString&) {}
// Nothing to take.
void com_rx_handler() {}
// Closed port, starting values.
void com_reset() { com = PortState{}; com.cts_handshake = true; com.xon_xoff = true; }
