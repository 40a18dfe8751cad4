// The host lines behind the COM ports, made from a PEERSCOPE_COMn value:
// a tty device path, fd:N, stdio, telnet:fd:N, telnet:listen:HOST:PORT,
// connect:HOST:PORT, telnet:connect:HOST:PORT, none.
#pragma once
#include <cstdint>
#include <string>
#include "platform/words/backend.h"

// A line for the setting's value. nullptr with err set when the value makes no
// sense (a settings error); a device that cannot be opened gives a line with
// nothing behind it (carrier off) and the reason in diag.
HostLine* make_host_line(const std::string& value, std::string& err, std::string& diag);

// The first tty line that could not be opened or set up when the door
// programmed its port ("/dev/ttyS7 cannot open: No such file or directory");
// empty when none failed. The door then ends as without a carrier.
std::string line_open_fault();

// Where a line that waits for its caller (telnet:listen) tells the sysop what
// it waits for: a descriptor (the terminal, or standard error), -1 for nowhere.
void line_set_notice_fd(int fd);

// How long a connect line waits for its port to answer at start-up, in
// seconds (PEERSCOPE_CONNECT_TIMEOUT); a signal that ends the door ends the
// wait sooner.
void line_set_connect_timeout(int seconds);

// What a comm handle from a drop file names: a descriptor of its own, standard
// input and output, or nothing the caller could be on.
enum class HandleKind { descriptor, stdio, none };
// A handle of 3 or more that usable() accepts is that descriptor; 0 or -1 is
// standard I/O when usable(0) accepts standard input; anything else is none.
HandleKind handle_kind(int32_t handle, bool (*usable)(int fd));
// True when fd is open and is a terminal or a connected stream socket.
bool fd_is_socket_or_tty(int fd);
// Why a socket cannot carry a caller (listening, a datagram socket, connected
// to nobody), as a phrase after "handle N"; nullptr when it can.
const char* socket_fault(int fd);
// The line for a handle of kind descriptor or stdio: the descriptor as it is
// (no telnet: the BBS that hands one over speaks telnet itself), or standard
// I/O. The descriptor is the BBS's: it is never closed or shut down.
HostLine* make_handle_line(HandleKind kind, int32_t handle);

// What every line started from now on does with the caller's text: UTF-8
// letters the caller types become the PC's bytes for them (keys, on unless
// set); the door's bytes above 127 go to the caller as UTF-8 (out, off unless set).
void line_set_text(bool keys, bool out);

// True when the value puts a line on standard input or output: stdio, fd:0,
// fd:1 and their telnet forms (the display is then none).
bool line_uses_stdio(const std::string& value);

// Who is told when a line's caller is gone for good (the descriptor hung up,
// ended or failed): called once per line, from the line's own thread, so it
// must be safe there (the host asks the PC to end, which is async-signal-safe).
// nullptr: nobody is told.
void line_set_hang_up(void (*on_hang_up)());

// A signal ends the run: the lines end without waiting for a relay to read
// their last bytes (the BBS asked the door to go). Async-signal-safe.
void line_end_by_signal();

// Put back the terminal settings and descriptor flags the lines changed on
// descriptors they were given (standard input, fd:N). Async-signal-safe, for a
// fatal-signal path; also runs at exit. Closing each line does the same.
void line_restore_all();
