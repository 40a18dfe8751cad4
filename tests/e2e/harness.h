// Support code for end-to-end tests of the real programs. Free of GoogleTest, so any
// test file can use them with its own assertions.
//
//   e2e::TempDir dir;                         // mkdtemp; removed with everything in it
//   e2e::write_file(dir.file("door.cfg"), "GAP\r\n...");
//   e2e::PtyCaller caller;                    // the caller's end of a pseudo-terminal
//   e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"},
//               {{"PEERSCOPE_COM1", caller.slave_path()}}, dir.path);
//   t.wait_for_text("Qel Peerscope");         // polls the 80x25 screen
//   t.send_keys({"F7"});  t.send_text("abc"); // tmux key names; literal text
//   caller.write("S");  caller.read_until("Search");
//   e2e::Cell c = t.cell(6, 1);  c.pc_attr();   // colours read back as a PC attribute
//   int code = t.wait_exit();                 // the exit code (-1: still running)
//
// Tmux: the command runs in a detached tmux session on a server of its own
// (`tmux -L <unique>`), status line off, TERM=tmux-256color, under the tool
// pane_run, which stays after the program has ended so the last picture can be
// read, and gives the exit code in the pane's title once tmux has taken in all
// the program wrote. The server is killed when the object goes.
//
// Every screen position here is one-based, row 1 column 1 the top left, as the
// PC's and the fake PC's, so a test names a cell by the same numbers as a unit test.
// Timeouts are in milliseconds of real time (these tests run real programs).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace e2e {

// The built door, the source tree, and the directory the small tools are built in.
std::string peerscope_bin();
std::string source_dir();
std::string tool_path(const std::string& name);
// The sample fixtures beside the source tree; empty when they are not there
// (tests then skip).
std::string fixtures_dir();
// Copy the bundled sample BBS into dir; empty on success, or the path of the
// sample users file that is missing (tests then skip).
std::string copy_sample_bbs(const std::string& dir);

// A fresh temporary directory, removed with its contents on destruction.
using TempDir = ::TempDir;

// The door's host settings: COM1 as given ("none": nothing behind it), COM2-4
// with nothing behind them, and the clock's start as given (empty: the host's
// own time of day).
std::map<std::string, std::string> door_env(const std::string& com1 = "none", const std::string& clock = "10:00:00");

// A DOOR.SYS for one caller: the fields the tests vary, the rest fixed.
struct DoorSys {
    std::string port = "COM1:";      // line 1
    std::string rate = "38400";      // lines 2 and 5
    std::string minutes = "45";      // line 19, the minutes left
    std::string graphics = "GR";     // line 20
    std::string name = "JOHN SMITH"; // line 10
    std::string eol = "\r\n";        // every line's end
};
std::string door_sys(const DoorSys& d = {});
// A DOOR.SYS for Ada Lovelace on COM1 at 19200 with ANSI and 60 minutes left.
std::string ada_door_sys();
// A node in dir for her: door.cfg (GAP, node/, not locked), node/DOOR.SYS,
// qeldir.cfg and an empty users file.
void write_ada_node(const TempDir& dir);

// A row with each text placed at its 1-based column, blanks between, and
// nothing after the last text (as row() gives a row).
std::string placed(const std::vector<std::pair<int, std::string>>& texts);

// The bytes with every control code shown as <XX>, for failure messages.
std::string visible(const std::string& s);

// Whole files; write_file makes missing parent directories.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// A command line that runs a shell script: {"/bin/sh", "-c", script}.
std::vector<std::string> sh(const std::string& script);
// A word quoted for the shell ('...').
std::string quote(const std::string& word);

// One screen cell as tmux shows it. Colours are terminal colour numbers:
// -1 the terminal's default, 0-7 the ANSI colours, 8-15 their bright forms,
// 16-255 the 256-colour palette.
struct Cell {
    std::string ch = " ";  // the glyph, UTF-8
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    // The PC attribute this cell shows: bright from a bright colour or bold,
    // blink as bit 7; the default colours count as light grey on black.
    uint8_t pc_attr() const;
};

// The screen's text at one moment: each row with its trailing blanks dropped.
class Rows {
public:
    Rows() = default;
    explicit Rows(std::vector<std::string> rows) : rows_(std::move(rows)) {}
    // One row by its 1-based number; empty outside the screen.
    std::string row(int r) const;
    // Rows first to last, both 1-based and included (clipped to the screen).
    std::vector<std::string> rows(int first, int last) const;
    int count() const { return static_cast<int>(rows_.size()); }
    std::vector<std::string>::const_iterator begin() const { return rows_.begin(); }
    std::vector<std::string>::const_iterator end() const { return rows_.end(); }
    bool operator==(const Rows&) const = default;

private:
    std::vector<std::string> rows_;  // top row first
};

// The screen's cells at one moment.
class Cells {
public:
    Cells() = default;
    explicit Cells(std::vector<std::vector<Cell>> grid) : grid_(std::move(grid)) {}
    // One cell by 1-based column and row; a blank cell outside the screen.
    Cell cell(int col, int r) const;

private:
    std::vector<std::vector<Cell>> grid_;  // top row first, each left to right
};

// Parse `capture-pane -p -e` output into width x height cells.
Cells parse_cells(const std::string& captured, int width, int height);

struct Tmux {
    // Start argv (run directly, no shell) in a width x height session, with the
    // extra environment variables and working directory (empty: the current one).
    explicit Tmux(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& env = {},
                  const std::string& cwd = "", int width = 80, int height = 25);
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Keys by tmux name, each its own key: "F7", "Home", "Up", "M-d", "C-\\", "Enter".
    void send_keys(std::initializer_list<std::string> keys);
    // Literal text (send-keys -l), UTF-8 passed as it is.
    void send_text(const std::string& text);

    // The visible rows as text (trailing blanks dropped), exactly height rows.
    Rows screen();
    // The same rows joined with '\n' (handy in failure messages).
    std::string screen_text();
    // The visible cells with their colours, height rows of width cells.
    Cells cells();
    // One row as text (trailing blanks dropped), and one cell; an empty row
    // or a blank cell outside the screen.
    std::string row(int r);
    Cell cell(int col, int r);
    // The cursor's column and row.
    std::pair<int, int> cursor();
    // Whether the terminal shows the cursor (tmux's cursor_flag).
    bool cursor_visible();

    // Poll the screen until it contains text; false after timeout_ms.
    bool wait_for_text(const std::string& text, int timeout_ms = 5000);
    // True when the row holds text at the column (ASCII rows).
    bool text_at(int row, int col, const std::string& text);
    // Poll until the row holds text at the column; false after timeout_ms.
    bool wait_text_at(int row, int col, const std::string& text, int timeout_ms = 5000);
    // Wait for the program to end: its exit status (128 + n when killed by
    // signal n), or -1 when it still runs after timeout_ms.
    int wait_exit(int timeout_ms = 10000);
    // True once the program has ended.
    bool dead();
    // The program's process id (0 when unknown).
    int pid();

    // Make the window width x height.
    void resize(int width, int height);

    // Run any tmux command on this server; its standard output.
    std::string command(const std::vector<std::string>& args, int* status = nullptr);

    std::string server;  // the -L name
    int width;           // current size
    int height;

private:
    std::string query(const std::string& format);
    int exit_status();  // -1 while the program runs
    TempDir conf_;      // holds the server's configuration file
    int pid_ = 0;       // the program's process id once known
};

// The caller's end of a pseudo-terminal pair: the door opens the slave by path
// (PEERSCOPE_COMn = slave_path()); the test reads and writes the master. Both
// ends are raw, without echo. The slave stays open here too, so the pair lives
// until hang_up() even while the door has not opened it yet.
struct PtyCaller {
    PtyCaller();
    ~PtyCaller();
    PtyCaller(const PtyCaller&) = delete;
    PtyCaller& operator=(const PtyCaller&) = delete;

    std::string slave_path() const;
    // The caller's end itself (to see how much waits unread, for instance).
    int master_fd() const { return master_; }
    // Take what has arrived without waiting; also appended to received().
    std::string read_available();
    // Read until everything received so far contains bytes; false after timeout_ms.
    bool read_until(const std::string& bytes, int timeout_ms = 5000);
    // Everything received since the start (or the last clear()).
    const std::string& received() const { return got_; }
    void clear() { got_.clear(); }
    // Send bytes as the caller; false when the line is gone.
    bool write(const std::string& bytes);
    // The caller hangs up: every copy of the master is closed, so the door's
    // end sees the hang-up.
    void hang_up();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string got_;
};

// Run a program (no shell) with extra environment variables; wait for it and
// return its exit status, with its standard output and standard error.
struct RunResult {
    int status = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;
};
RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
              const std::string& stdin_bytes = "", int timeout_ms = 10000);

// A program started in the background as a daemon starts a door: no terminal,
// standard input from /dev/null, standard output and error to a file. It is
// killed (SIGKILL) when the object goes and still runs.
struct Background {
    Background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& cwd, const std::string& output_path);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    // Its exit status (128 + n when killed by signal n), or -1 when it still
    // runs after timeout_ms.
    int wait_exit(int timeout_ms = 10000);
    // True while it runs.
    bool running();
    void signal(int sig);
    int pid = -1;

private:
    int status_ = -1;
};

// The built watcher program.
std::string watch_bin();

// Sleep for ms milliseconds of real time (between polls in end-to-end tests).
void pause_ms(int ms);

}  // namespace e2e
