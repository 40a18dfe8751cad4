// Setting up the wake-up event; used by the host's start-up and by the Linux
// clock.
#pragma once

// Make the wake-up event (an eventfd); false when the host has none.
bool wake_init();
// Its descriptor for poll(), or -1.
int wake_fd();
// Take the pending wake-ups off the event, so the next wait blocks again.
void wake_drain();
