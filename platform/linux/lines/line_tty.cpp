// A tty behind a COM port: a real serial port with a modem, a USB adapter, or
// a pseudo-terminal; named by path (opened when the door first programs the
// port) or handed over as a descriptor.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include "platform/linux/fd/fd_io.h"
#include "platform/linux/lines/line_io.h"
#include "platform/linux/run/diag.h"
#include "platform/linux/run/wake.h"

namespace {

// The speeds termios knows, lowest first.
struct Speed {
    uint32_t baud;  // bits per second
    speed_t code;   // the termios constant
};
const Speed SPEEDS[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},         {200, B200},
    {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},   {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

// The termios speed nearest to baud (a tie goes to the faster one), since
// divisors such as 8 (14400) have no termios constant.
const Speed& nearest_speed(uint32_t baud) {
    const Speed* best = &SPEEDS[0];
    for (const Speed& s : SPEEDS) {
        uint32_t d_best = best->baud > baud ? best->baud - baud : baud - best->baud;
        uint32_t d = s.baud > baud ? s.baud - baud : baud - s.baud;
        if (d <= d_best) best = &s;
    }
    return *best;
}

// The bit rate of a termios speed constant; 0 for one not in the table (B0).
uint32_t speed_baud(speed_t code) {
    for (const Speed& s : SPEEDS)
        if (s.code == code) return s.baud;
    return 0;
}

// One tty behind a COM port.
// The first line that could not be opened or set up, for the run's end in the log.
std::string g_open_fault;

struct TtyLine final : HostLine {
    std::string path;           // the device, or empty for a descriptor given
    int fd = -1;                // the open device (or the descriptor given)
    bool borrowed = false;      // the descriptor was given: never close it
    bool active = false;        // set up and its thread running
    bool failed = false;        // the device could not be opened or set up: nothing behind
    bool modem = false;         // the device has modem lines (TIOCMGET works); a pty has none
    struct termios saved;       // settings as found
    int saved_flags = -1;       // file status flags as found, when O_NONBLOCK was added
    int restore_slot = -1;      // the note for line_restore_all
    bool have_control = false;  // dtr and rts hold what the device was last given
    bool dtr = false;           // DTR as last set
    bool rts = false;           // RTS as last set
    bool have_format = false;   // the door set a format: apply it at open
    uint32_t baud = 0;          // speed as last set
    uint32_t runs_at = 0;       // the speed the device runs at, from its settings; 0 before it is open
    int data_bits = 8;          // 5..8
    char parity = 'N';          // N, E, O, M, S
    int stop_bits = 1;          // 1 or 2
    LineIo io;                  // the thread and the queues

    // A line dropped without close() still hands the device back.
    ~TtyLine() override { close(); }

    // Give up on the device: nothing behind the port, and the reason in the diagnostics.
    bool fail(const char* what) {
        host_diag("COM line %s: %s: %s", path.empty() ? "descriptor" : path.c_str(), what, std::strerror(errno));
        if (g_open_fault.empty())
            g_open_fault = (path.empty() ? std::string("descriptor") : path) + " " + what + ": " + std::strerror(errno);
        if (!borrowed && fd >= 0) ::close(fd);
        if (!borrowed) fd = -1;
        failed = true;
        return false;
    }

    // Open (for a path) and set up the device the first time the door programs the port.
    bool ensure_open() {
        if (active) return true;
        if (failed) return false;
        if (!borrowed) {
            fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return fail("cannot open");
        }
        if (tcgetattr(fd, &saved) != 0) return fail("not a terminal");
        struct termios t = saved;
        cfmakeraw(&t);
        // The host never hangs up, signals or flow-controls on its own: XON and
        // XOFF reach the door as bytes, and closing keeps DTR up.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~tcflag_t(HUPCL | CRTSCTS);
        t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (have_format) apply_format(t);
        if (tcsetattr(fd, TCSANOW, &t) != 0) return fail("cannot set raw mode");
        runs_at = speed_baud(cfgetospeed(&t));
        if (borrowed) saved_flags = fd_set_nonblocking(fd);
        struct termios put_back = put_back_settings();
        restore_slot = line_restore_remember(fd, &put_back, saved_flags);
        int bits = 0;
        modem = ioctl(fd, TIOCMGET, &bits) == 0;
        LineIoConfig cfg;
        cfg.read_fd = fd;
        cfg.write_fd = fd;
        cfg.modem_lines = modem;
        cfg.pty = !modem && fd_is_pty_slave(fd);
        std::string why;
        if (!io.start(cfg, why)) {
            host_diag("COM line %s: %s", path.empty() ? "descriptor" : path.c_str(), why.c_str());
            put_back_device();
            if (!borrowed) ::close(fd);
            if (!borrowed) fd = -1;
            failed = true;
            return false;
        }
        active = true;
        if (have_control) drive_lines();
        return true;
    }

    // The settings close() gives back: as found, except that a device opened
    // here keeps HUPCL off, so closing it does not hang up the caller.
    struct termios put_back_settings() const {
        struct termios t = saved;
        if (!borrowed) t.c_cflag &= ~tcflag_t(HUPCL);
        return t;
    }

    // Put the settings and flags back.
    void put_back_device() {
        struct termios t = put_back_settings();
        tcsetattr(fd, TCSANOW, &t);
        if (saved_flags != -1) fcntl(fd, F_SETFL, saved_flags);
        saved_flags = -1;
        line_restore_forget(restore_slot);
        restore_slot = -1;
    }

    // Speed, data bits, parity and stop bits into t. Speed 0 keeps the speed:
    // B0 would drop DTR.
    void apply_format(struct termios& t) const {
        if (baud > 0) {
            speed_t code = nearest_speed(baud).code;
            cfsetispeed(&t, code);
            cfsetospeed(&t, code);
        }
        static const tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
        t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
        t.c_cflag |= sizes[(data_bits < 5 || data_bits > 8 ? 8 : data_bits) - 5];
        if (stop_bits == 2) t.c_cflag |= CSTOPB;
        if (parity == 'E') t.c_cflag |= PARENB;
        if (parity == 'O') t.c_cflag |= PARENB | PARODD;
        if (parity == 'M') t.c_cflag |= PARENB | CMSPAR | PARODD;
        if (parity == 'S') t.c_cflag |= PARENB | CMSPAR;
    }

    // DTR and RTS onto the device's wires (a pty has none).
    void drive_lines() {
        if (!modem) return;
        int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
        if (on) ioctl(fd, TIOCMBIS, &on);
        if (off) ioctl(fd, TIOCMBIC, &off);
    }

    // The caller's bytes, oldest first.
    size_t read(uint8_t* buf, size_t cap) override { return active ? io.read(buf, cap) : 0; }
    uint64_t input_at_us() override { return active ? io.input_at_us() : 0; }
    // A byte for the caller; with nothing behind the port it vanishes.
    bool write(uint8_t b) override { return active ? io.write(b) : true; }
    // What the line holds for the caller goes out as far as it can now.
    void flush() override {
        if (active) io.flush();
    }

    // DCD: the modem's wire, or for a pty "until the other side closes".
    bool carrier() override {
        if (!active || io.gone()) return false;
        if (!modem) return true;
        int bits = io.modem_bits();
        return bits != -1 && (bits & TIOCM_CD) != 0;
    }

    // CTS: the modem's wire; a pty reads as always on, and so does a device
    // that could not be opened (nothing holds the wire; bytes vanish at once).
    bool cts() override {
        if (!active) return true;
        if (!modem) return true;
        int bits = io.modem_bits();
        return bits != -1 && (bits & TIOCM_CTS) != 0;
    }

    // DTR and RTS from the modem control register; only changes reach the device.
    void set_control(bool new_dtr, bool new_rts) override {
        bool same = have_control && dtr == new_dtr && rts == new_rts;
        have_control = true;
        dtr = new_dtr;
        rts = new_rts;
        if (!ensure_open() || same) return;
        drive_lines();
    }

    // Speed and format from the divisor latch and line control register.
    void set_format(uint32_t new_baud, int bits, char par, int stop) override {
        bool same = have_format && baud == new_baud && data_bits == bits && parity == par && stop_bits == stop;
        have_format = true;
        baud = new_baud;
        data_bits = bits;
        parity = par;
        stop_bits = stop;
        if (!ensure_open() || same) return;
        struct termios t;
        if (tcgetattr(fd, &t) != 0) return;
        apply_format(t);
        if (tcsetattr(fd, TCSANOW, &t) == 0) runs_at = speed_baud(cfgetospeed(&t));
    }
    // The speed the device runs at, as its settings say (a pseudo-terminal's
    // included: it has no wire, but it keeps a speed as a serial port does).
    uint32_t speed() override { return active ? runs_at : 0; }
    // Every change the line's thread makes (input, room, a hang-up, the modem
    // lines) is announced with a wake.
    const std::atomic<uint32_t>* wake_count() override { return host_wake_counter(); }

    // Hand the device back: settings put back, DTR left as it is, no hang-up.
    void close() override {
        if (!active) return;
        io.stop();
        active = false;
        put_back_device();
        if (!borrowed) {
            ::close(fd);
            fd = -1;
        }
        have_control = false;
        have_format = false;
    }
};

}  // namespace

// A device by path; nothing is touched until the door programs the port.
HostLine* line_tty_path(const std::string& path) {
    auto* line = new TtyLine();
    line->path = path;
    return line;
}

// A tty descriptor the BBS gave: set up at once, never closed.
HostLine* line_tty_fd(int fd) {
    auto* line = new TtyLine();
    line->fd = fd;
    line->borrowed = true;
    line->ensure_open();
    return line;
}

std::string line_open_fault() { return g_open_fault; }
