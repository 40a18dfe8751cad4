// The host lines behind the COM ports, made from a PEERSCOPE_COMn value:
// a tty device path, fd:N, stdio, telnet:fd:N, telnet:listen:HOST:PORT, none.
#pragma once
#include <string>
#include "platform/backend.h"

// A line for the setting's value. nullptr with err set when the value makes no
// sense (a settings error); a device that cannot be opened gives a line with
// nothing behind it (carrier off) and the reason in diag.
HostLine* make_host_line(const std::string& value, std::string& err, std::string& diag);

// True when the value names standard input and output (the display is then none).
bool line_uses_stdio(const std::string& value);

// Put back the terminal settings and descriptor flags the lines changed on
// descriptors they were given (standard input, fd:N). Async-signal-safe, for a
// fatal-signal path; also runs at exit. Closing each line does the same.
void line_restore_all();
