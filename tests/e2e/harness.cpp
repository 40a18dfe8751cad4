// Support code for end-to-end tests: tmux sessions, pseudo-terminal callers, files.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/read_file.h"

namespace e2e {

namespace {

// Milliseconds on the monotonic clock.
long long now_ms() {
    using namespace std::chrono;
    // The steady clock keeps a deadline right even when the wall clock is changed during a wait.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Close every descriptor above standard error (in a child before exec).
void close_others() {
    long max = sysconf(_SC_OPEN_MAX);
    // The limit can be unknown (-1) or very large; the cap keeps the loop short, and descriptors
    // from 65536 up are then left open.
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd) ::close(fd);
}

// Read a descriptor until its end into out.
void drain(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        // An interrupted read is tried again; end of file and any other error both end the loop,
        // and what was read so far stays in out.
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

// An exit status as a shell gives it: the code, or 128 + the signal.
int decode_status(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// The PC colour for each ANSI colour number (0 black, 1 red, ... 7 white).
constexpr uint8_t ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Apply one SGR parameter list (the text between ESC [ and m) to the pen.
void apply_sgr(const std::string& params, Cell& pen) {
    std::vector<int> p;
    std::stringstream ss(params);
    std::string item;
    while (std::getline(ss, item, ';')) p.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
    // The short form ESC [ m has no parameters and means a reset, so it is treated as a single 0.
    if (p.empty()) p.push_back(0);
    for (size_t i = 0; i < p.size(); ++i) {
        int v = p[i];
        if (v == 0) {
            // A reset clears colours and flags but not the character, which is put back after the
            // pen is made new.
            std::string ch = pen.ch;
            pen = Cell{};
            pen.ch = ch;
        } else if (v == 1) {
            pen.bold = true;
        } else if (v == 5 || v == 6) {
            pen.blink = true;
        } else if (v == 7) {
            pen.reverse = true;
        } else if (v == 22) {
            pen.bold = false;
        } else if (v == 25) {
            pen.blink = false;
        } else if (v == 27) {
            pen.reverse = false;
        } else if (v >= 30 && v <= 37) {
            pen.fg = v - 30;
        } else if (v == 39) {
            // -1 stands for the default colour; pc_attr turns it into 7 for the foreground and 0
            // for the background.
            pen.fg = -1;
        } else if (v >= 40 && v <= 47) {
            pen.bg = v - 40;
        } else if (v == 49) {
            pen.bg = -1;
        } else if (v >= 90 && v <= 97) {
            // Bright colours become 8 to 15, so 91 gives 9: red with the intensity bit set.
            pen.fg = v - 90 + 8;
        } else if (v >= 100 && v <= 107) {
            pen.bg = v - 100 + 8;
        } else if ((v == 38 || v == 48) && i + 1 < p.size()) {
            // Extended colours take several parameters, and i must step over them. In 38;5;9 the
            // colour becomes 9 and i moves on by two; otherwise the 5 would be taken as blink. For
            // 38;2;r;g;b the colour stays -1, the default.
            int colour = -1;
            if (p[i + 1] == 5 && i + 2 < p.size()) {
                colour = p[i + 2];
                i += 2;
            } else if (p[i + 1] == 2 && i + 4 < p.size()) {
                i += 4;  // true colour: not a PC colour
            }
            if (v == 38) pen.fg = colour;
            else pen.bg = colour;
        }
    }
}

// Together with the process id this gives each Tmux object a server name of its own, also when
// several test programs run at once.
std::atomic<int> server_counter{0};

}  // namespace

std::string peerscope_bin() { return PEERSCOPE_BIN; }
std::string source_dir() { return PEERSCOPE_SOURCE_DIR; }
std::string tool_path(const std::string& name) { return std::string(PEERSCOPE_TOOLS_DIR) + "/" + name; }

std::string fixtures_dir() {
    std::string dir = PEERSCOPE_SOURCE_DIR "/../shared/fixtures";
    std::error_code ec;
    // The error_code form does not throw, so a missing directory is told by an empty string.
    if (!std::filesystem::is_directory(dir, ec)) return "";
    return dir;
}

std::map<std::string, std::string> door_env(const std::string& com1, const std::string& clock) {
    std::map<std::string, std::string> env = {
        {"PEERSCOPE_COM1", com1}, {"PEERSCOPE_COM2", "none"}, {"PEERSCOPE_COM3", "none"}, {"PEERSCOPE_COM4", "none"}};
    // An empty clock leaves PEERSCOPE_CLOCK out of the map altogether, rather than setting it to
    // an empty text.
    if (!clock.empty()) env["PEERSCOPE_CLOCK"] = clock;
    return env;
}

std::string door_sys(const DoorSys& d) {
    const std::string lines[] = {d.port,          d.rate,         "8",         "1",      d.rate,   "Y",
                                 "N",             "Y",            "Y",         d.name,   "SPRINGFIELD, IL",
                                 "555-123-4567",  "555-765-4321", "SECRET",    "30",     "12",
                                 "01-15-94",      "3600",         d.minutes,   d.graphics};
    std::string out;
    for (const std::string& l : lines) out += l + d.eol;
    return out;
}

std::string ada_door_sys() {
    return "COM1:\r\n19200\r\n8\r\n1\r\n19200\r\nY\r\nY\r\nY\r\nY\r\nAda Lovelace\r\nLondon\r\n"
           "555-0100\r\n555-0101\r\nsecret\r\n50\r\n3\r\n12-21-26\r\n3600\r\n60\r\nGR\r\n";
}

void write_ada_node(const TempDir& dir) {
    write_file(dir.file("door.cfg"), "GAP\nnode\nfree\nfree\n0\n");
    write_file(dir.file("node/DOOR.SYS"), ada_door_sys());
    write_file(dir.file("qeldir.cfg"), "sample\n.\n");
    write_file(dir.file("mwork/users.dat"), "");
}

void write_file(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::path p(path);
    // The error code is not looked at: if the directory could not be made, the file does not open
    // either, and the check after the write throws.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) { return test_support::read_file(path); }

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

// Within single quotes the shell takes all characters as they are but the quote itself, so that
// one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& word) {
    std::string r = "'";
    for (char c : word) {
        if (c == '\'') r += "'\\''";
        else r += c;
    }
    return r + "'";
}

// The defaults are filled in before the swap, so reversed default text comes out as black on light
// grey, 0x70. Example: foreground 3 with bold on background 4 gives 6 | 8 = 14 and 1, together
// 0x1E.
uint8_t Cell::pc_attr() const {
    int f = fg < 0 ? 7 : fg;
    int b = bg < 0 ? 0 : bg;
    if (reverse) std::swap(f, b);
    uint8_t pf = static_cast<uint8_t>(ANSI_TO_PC[f & 7] | ((f & 8) || bold ? 8 : 0));
    // Bit 3 of the background is dropped, because bit 7 of a PC attribute means blink and leaves
    // three bits for the background colour.
    uint8_t pb = ANSI_TO_PC[b & 7];
    return static_cast<uint8_t>(pf | pb << 4 | (blink ? 0x80 : 0));
}

Cells parse_cells(const std::string& captured, int width, int height) {
    std::vector<std::vector<Cell>> grid(static_cast<size_t>(height), std::vector<Cell>(static_cast<size_t>(width)));
    // The pen is kept from row to row: a colour set on one line holds on the next until a sequence
    // changes it.
    Cell pen;
    int row = 0;
    int col = 0;
    size_t i = 0;
    while (i < captured.size() && row < height) {
        unsigned char c = static_cast<unsigned char>(captured[i]);
        if (c == '\n') {
            ++row;
            col = 0;
            ++i;
            continue;
        }
        if (c == 0x1B) {
            // ESC [ params final: only SGR (m) changes the pen; others are skipped.
            size_t j = i + 1;
            if (j < captured.size() && captured[j] == '[') {
                ++j;
                size_t start = j;
                while (j < captured.size() && !(captured[j] >= 0x40 && captured[j] <= 0x7E)) ++j;
                if (j < captured.size() && captured[j] == 'm') apply_sgr(captured.substr(start, j - start), pen);
                // A sequence cut off by the end of the text leaves j at the end, so i goes past it
                // and the outer loop stops.
                i = j + 1;
                continue;
            }
            // Any other escape is taken to be two bytes long, ESC and the one after it.
            i = j + 1;
            continue;
        }
        // The lead byte tells the length of a UTF-8 character: 0xE2 starts one of three bytes.
        // Each character counts as one column, whatever its length.
        size_t len = 1;
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        // Characters past the width are read but not stored; the column starts again only at a
        // newline.
        if (col < width) {
            Cell cell = pen;
            cell.ch = captured.substr(i, len);
            grid[static_cast<size_t>(row)][static_cast<size_t>(col)] = cell;
        }
        ++col;
        i += len;
    }
    return Cells(std::move(grid));
}

// Rows count from 1, as on the screen; a row outside the picture reads as empty text.
std::string Rows::row(int r) const {
    if (r < 1 || r > count()) return std::string();
    return rows_[static_cast<size_t>(r - 1)];
}

// The range is clipped to the rows there are, so asking for 0 to 99 gives them all, and a first
// row past the last gives none.
std::vector<std::string> Rows::rows(int first, int last) const {
    std::vector<std::string> r;
    for (int i = first < 1 ? 1 : first; i <= last && i <= count(); ++i) r.push_back(rows_[static_cast<size_t>(i - 1)]);
    return r;
}

// The column comes first here, while text_at and wait_text_at take the row first. A place outside
// the grid gives a default cell, not an error.
Cell Cells::cell(int col, int r) const {
    if (r < 1 || static_cast<size_t>(r) > grid_.size()) return Cell{};
    const std::vector<Cell>& line = grid_[static_cast<size_t>(r - 1)];
    if (col < 1 || static_cast<size_t>(col) > line.size()) return Cell{};
    return line[static_cast<size_t>(col - 1)];
}

Tmux::Tmux(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           const std::string& cwd, int w, int h)
    : width(w), height(h) {
    server = "peerscope-e2e-" + std::to_string(getpid()) + "-" + std::to_string(server_counter++);
    // With the status line off, all h rows belong to the program. The pane stays after its process
    // ends, with no notice written into it, so the last picture can still be read. An escape-time
    // of 0 passes a lone Escape on without waiting to see whether it starts a longer key sequence.
    write_file(conf_.file("tmux.conf"),
               "set -g status off\n"
               "set -g remain-on-exit on\n"
               "set -g remain-on-exit-format \"\"\n"
               "set -g default-terminal tmux-256color\n"
               "set -g history-limit 0\n"
               // The window keeps the name it started with: only a program's own
               // escape sequence could change it, never tmux's periodic rename.
               "set -g automatic-rename off\n"
               "set -sg escape-time 0\n");
    std::vector<std::string> args = {"-f", conf_.file("tmux.conf"), "new-session", "-d", "-s", "main",
                                      "-x", std::to_string(w), "-y", std::to_string(h)};
    if (!cwd.empty()) {
        args.push_back("-c");
        args.push_back(cwd);
    }
    // The settings go in through tmux itself, which hands them to the process started in the pane.
    for (const auto& [k, v] : env) {
        args.push_back("-e");
        args.push_back(k + "=" + v);
    }
    args.push_back("--");
    // Run through pane_run, which outlives the program and reports its end in the
    // pane's title: tmux 3.3 drops the unread output of a pane whose process it
    // has reaped, so a program that ends at once would now and then leave a blank pane.
    args.push_back(tool_path("pane_run"));
    // pane_run takes the path of the pid file first, then the program and its arguments; pid()
    // reads that file.
    args.push_back(conf_.file("pid"));
    args.insert(args.end(), argv.begin(), argv.end());
    int status = 0;
    command(args, &status);
    if (status != 0) throw std::runtime_error("tmux new-session failed");
}

// This ends the whole server, which belongs to this object alone. conf_ is destroyed only after
// this body has run.
Tmux::~Tmux() { command({"kill-server"}); }

// Runs one tmux client and waits for it. Its error text is dropped, so a failed command shows only
// in status, when the caller asks for it.
std::string Tmux::command(const std::vector<std::string>& args, int* status) {
    std::vector<std::string> full = {"tmux", "-L", server};
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = run(full);
    if (status) *status = r.status;
    return r.out;
}

// tmux reads each word as a key name where it knows one, so "Enter" presses the key; send_text
// would type the five letters.
void Tmux::send_keys(std::initializer_list<std::string> keys) {
    for (const std::string& k : keys) command({"send-keys", "-t", "main", k});
}

// -l turns key names off, and -- lets the text begin with a dash.
void Tmux::send_text(const std::string& text) { command({"send-keys", "-t", "main", "-l", "--", text}); }

Rows Tmux::screen() {
    std::string out = command({"capture-pane", "-p", "-t", "main"});
    std::vector<std::string> rows;
    std::stringstream ss(out);
    std::string line;
    while (static_cast<int>(rows.size()) < height && std::getline(ss, line)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        rows.push_back(line);
    }
    // The result has exactly height rows, filled up with empty ones, so row numbers hold even when
    // the capture is shorter.
    rows.resize(static_cast<size_t>(height));
    return Rows(std::move(rows));
}

std::string Tmux::screen_text() {
    std::string r;
    for (const std::string& row : screen()) r += row + "\n";
    return r;
}

// Each call takes a new capture, so two calls may see different pictures; to compare rows of one
// moment, keep the result of screen().
std::string Tmux::row(int r) { return screen().row(r); }

Cell Tmux::cell(int col, int r) { return cells().cell(col, r); }

// Columns count from 1 and in bytes; gaps are filled with spaces and a later text overwrites an
// earlier one. {3, "ab"} and {7, "c"} give two spaces, ab, two spaces, c.
std::string placed(const std::vector<std::pair<int, std::string>>& texts) {
    std::string r;
    for (const auto& [col, text] : texts) {
        size_t at = static_cast<size_t>(col - 1);
        if (r.size() < at + text.size()) r.resize(at + text.size(), ' ');
        r.replace(at, text.size(), text);
    }
    return r;
}

// Returns an empty string once the copy is made, or the path of the users file when that is
// missing and nothing was copied. A failure in the copying itself throws.
std::string copy_sample_bbs(const std::string& dir) {
    const std::filesystem::path sample = std::filesystem::path(source_dir()) / "examples" / "sample-bbs";
    const std::filesystem::path users = sample / "mwork" / "users.dat";
    if (!std::filesystem::exists(users)) return users.string();
    std::filesystem::copy(sample, dir, std::filesystem::copy_options::recursive);
    return "";
}

// Works byte by byte, so "A\r\n" gives A<0D><0A> and a UTF-8 glyph shows as several codes.
std::string visible(const std::string& s) {
    std::string out;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "<%02X>", c);
        out += buf;
    }
    return out;
}

Cells Tmux::cells() {
    // -e adds the colour sequences that parse_cells reads; -N keeps trailing spaces, which may
    // carry a background colour.
    return parse_cells(command({"capture-pane", "-p", "-e", "-N", "-t", "main"}), width, height);
}

std::string Tmux::query(const std::string& format) {
    std::string out = command({"display-message", "-p", "-t", "main", format});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::pair<int, int> Tmux::cursor() {
    std::string out = query("#{cursor_x} #{cursor_y}");
    // If tmux gives no usable answer these stay at -1 and the result is {0, 0}, which is no place
    // on the screen.
    int x = -1;
    int y = -1;
    std::sscanf(out.c_str(), "%d %d", &x, &y);
    return {x + 1, y + 1};  // tmux counts from 0
}

bool Tmux::cursor_visible() { return query("#{cursor_flag}") == "1"; }

bool Tmux::text_at(int row, int col, const std::string& text) {
    if (col < 1) return false;
    std::string r = this->row(row);
    const size_t at = static_cast<size_t>(col - 1);
    // screen() cuts trailing spaces, so the row is padded again; without this a text that ends in
    // spaces would not match at the end of a row. The column is a byte offset: a three-byte glyph
    // to the left moves what follows by two.
    if (r.size() < at + text.size()) r.resize(at + text.size(), ' ');
    return r.compare(at, text.size(), text) == 0;
}

bool Tmux::wait_text_at(int row, int col, const std::string& text, int timeout_ms) {
    // Only the pauses are counted, not the time the captures take, so the real wait can be longer
    // than timeout_ms.
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (text_at(row, col, text)) return true;
        pause_ms(20);
    }
    return text_at(row, col, text);
}

bool Tmux::wait_for_text(const std::string& text, int timeout_ms) {
    long long end = now_ms() + timeout_ms;
    for (;;) {
        // The rows are joined by newlines, so a text that runs over from one row to the next is
        // not found.
        if (screen_text().find(text) != std::string::npos) return true;
        if (now_ms() >= end) return false;
        pause_ms(20);
    }
}

// The exit status pane_run put in the title, or -1 while the program runs.
int Tmux::exit_status() {
    const std::string mark = "pane-run-exit:";
    std::string title = query("#{pane_title}");
    // The mark must stand at the very start of the title; "pane-run-exit:255" then gives 255.
    if (title.rfind(mark, 0) != 0) return -1;
    return std::atoi(title.c_str() + mark.size());
}

bool Tmux::dead() { return exit_status() >= 0; }

int Tmux::pid() {
    // The pid is kept once known. It stays the same after the program has ended, so it does not
    // tell whether the program is alive.
    if (pid_ > 0) return pid_;
    // pane_run writes it at once after starting the program; it stays after the end.
    long long end = now_ms() + 5000;
    for (;;) {
        // An empty text converts to 0, which means not written yet, and the loop goes on for up to
        // five seconds; after that 0 is returned.
        pid_ = std::atoi(read_file(conf_.file("pid")).c_str());
        if (pid_ > 0 || now_ms() >= end) return pid_;
        pause_ms(5);
    }
}

int Tmux::wait_exit(int timeout_ms) {
    long long end = now_ms() + timeout_ms;
    for (;;) {
        // The status is read before the clock, so even a timeout of 0 gets one look; -1 means that
        // the program was still running.
        int st = exit_status();
        if (st >= 0) return st;
        if (now_ms() >= end) return -1;
        pause_ms(20);
    }
}

void Tmux::resize(int w, int h) {
    command({"resize-window", "-t", "main", "-x", std::to_string(w), "-y", std::to_string(h)});
    // screen() and cells() shape their results by these two, so they must follow the window.
    width = w;
    height = h;
}

PtyCaller::PtyCaller() {
    char name[256] = {0};
    struct termios raw;
    std::memset(&raw, 0, sizeof raw);
    // Raw mode passes bytes through unchanged: no echo, no line editing and no changing of CR and
    // LF.
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&raw, B38400);
    cfsetospeed(&raw, B38400);
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    // Programs started later must not inherit the master: a copy left open in one of them would
    // keep the line up after hang_up().
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // read_available() reads until nothing is left, which would block at that point on a blocking
    // descriptor.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = name;
}

PtyCaller::~PtyCaller() { hang_up(); }

std::string PtyCaller::slave_path() const { return path_; }

std::string PtyCaller::read_available() {
    std::string fresh;
    if (master_ < 0) return fresh;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            fresh.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // New bytes are returned and also kept in got_, where read_until() looks.
    got_ += fresh;
    return fresh;
}

bool PtyCaller::read_until(const std::string& bytes, int timeout_ms) {
    long long end = now_ms() + timeout_ms;
    for (;;) {
        read_available();
        // The search covers all that is in got_, so a text split over two reads is found, and one
        // that came before this call matches at once.
        if (got_.find(bytes) != std::string::npos) return true;
        long long left = end - now_ms();
        if (left <= 0 || master_ < 0) return false;
        struct pollfd p = {master_, POLLIN, 0};
        // A hung-up slave side polls as ready at once; do not spin on it.
        if (::poll(&p, 1, static_cast<int>(left < 20 ? left : 20)) > 0 && (p.revents & (POLLHUP | POLLERR)))
            pause_ms(5);
    }
}

bool PtyCaller::write(const std::string& bytes) {
    size_t done = 0;
    long long end = now_ms() + 5000;
    while (done < bytes.size() && master_ >= 0) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means the terminal's buffer is full because the other side has not read yet;
        // writing goes on once there is room, for up to five seconds in all. When false is
        // returned, part of the bytes may already have been sent.
        if (n < 0 && errno == EAGAIN && now_ms() < end) {
            pause_ms(2);
            continue;
        }
        return false;
    }
    return done == bytes.size();
}

void PtyCaller::hang_up() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    // The -1 makes a second call, such as the destructor's, do nothing, and makes read_until() and
    // write() give up.
    master_ = -1;
    slave_ = -1;
}

RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& stdin_bytes, int timeout_ms) {
    RunResult r;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // This also closes the child's copies of the pipe ends. If it kept the write end of its
        // own standard input, it would never see that input end.
        close_others();
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        // An ignored signal stays ignored across exec, so the default is set for the new program.
        signal(SIGPIPE, SIG_DFL);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit leaves the parent's exit handlers and buffered output alone, of which the child
        // holds copies; 127 is a shell's code for a command not found.
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Feed standard input from a thread so a large input cannot dead-lock the pipes.
    std::thread feeder([&] {
        // If the program ends without reading all its input, the write then fails and the loop
        // stops; unblocked, SIGPIPE would end the whole test program.
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        size_t done = 0;
        while (done < stdin_bytes.size()) {
            ssize_t n = ::write(in[1], stdin_bytes.data() + done, stdin_bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(in[1]);
    });
    // Standard error needs a reader of its own: if only one pipe were read, a program that filled
    // the other would stand still.
    std::thread err_reader([&] { drain(err[0], r.err); });
    long long end = now_ms() + timeout_ms;
    std::thread killer;
    std::atomic<bool> finished{false};
    // A program killed at the deadline gives the status 137, which is 128 + 9.
    killer = std::thread([&] {
        while (!finished && now_ms() < end) pause_ms(10);
        if (!finished) ::kill(pid, SIGKILL);
    });
    // The output is read before waiting for the end, since a program blocked on a full pipe would
    // never exit.
    drain(out[0], r.out);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // This must come before the join, or the killer thread would sleep on until the deadline.
    finished = true;
    killer.join();
    err_reader.join();
    feeder.join();
    ::close(out[0]);
    ::close(err[0]);
    r.status = decode_status(st);
    return r;
}

std::string watch_bin() {
#ifdef PEERSCOPE_WATCH_BIN
    return PEERSCOPE_WATCH_BIN;
#else
    // Programs that do not name it find it beside the door.
    std::string door = peerscope_bin();
    // "/a/b/door" gives "/a/b/peerscope-watch". With no slash, npos + 1 wraps to 0 and the bare
    // name is left.
    return door.substr(0, door.rfind('/') + 1) + "peerscope-watch";
#endif
}

Background::Background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       const std::string& cwd, const std::string& output_path) {
    pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal, as under a daemon
        int in = ::open("/dev/null", O_RDONLY);
        // Opened before the chdir below, so a relative output path is taken from the caller's
        // directory. Both outputs share this one open file and its position, so neither overwrites
        // the other.
        int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        close_others();
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        ::signal(SIGPIPE, SIG_DFL);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
}

Background::~Background() {
    if (running()) {
        ::kill(pid, SIGKILL);
        // Waiting after the kill collects the child, so no zombie is left behind.
        wait_exit(5000);
    }
}

int Background::wait_exit(int timeout_ms) {
    // A child can be waited for only once, so its status is kept and later calls answer from it.
    if (status_ >= 0 || pid <= 0) return status_;
    long long end = now_ms() + timeout_ms;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            status_ = decode_status(st);
            return status_;
        }
        if (r < 0 && errno != EINTR) return -1;
        // The clock is looked at after waitpid, so a timeout of 0 is a single check that does not
        // block; running() relies on this.
        if (now_ms() >= end) return -1;
        pause_ms(10);
    }
}

bool Background::running() { return pid > 0 && wait_exit(0) < 0; }

void Background::signal(int sig) {
    // The check also collects a child that has ended, so no signal goes to a process id that the
    // system may have given to another process.
    if (running()) ::kill(pid, sig);
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace e2e
