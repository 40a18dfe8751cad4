// The sysop's screen and keyboard on a Unix socket (PEERSCOPE_DISPLAY=socket:PATH):
// a door started by a daemon, with no terminal of its own, lets one sysop at a
// time attach with peerscope-watch, watch the screen and use the local keys.
//
// One thread of the display's own owns the socket and the watcher's
// connection: it accepts and checks each peer, sends the latest screen (frames
// a slow watcher cannot take are replaced by newer ones, never queued), and
// hands the watcher's keys to the main thread through a small queue and the
// host's wake-up. The main thread never waits on the watcher.
#pragma once
#include <string>

#include "platform/linux/screen/keys.h"
#include "platform/words/backend.h"

// Make the socket at path (mode 0600, in an existing directory that is not
// sticky or world-writable, and is the door's user's if its group may write
// it) and start serving it; the keys the watcher types go to sink with ctx, on
// the main thread, and when a watcher leaves, drop_keys(ctx) is called there
// before any key of the next: the keys it typed that the door still holds are
// to be dropped. A stale socket of a door that has gone is replaced; anything
// else at path is refused: nullptr with err saying why.
HostDisplay* socket_display_start(const std::string& path, KeySink sink, void (*drop_keys)(void* ctx), void* ctx,
                                  std::string& err);

// Tell an attached watcher that the door has ended, stop serving and remove
// the socket. Safe to call when never started, and twice.
void socket_display_stop();

// Remove the socket at once, on a crash. Async-signal-safe.
void socket_display_emergency_unlink();
