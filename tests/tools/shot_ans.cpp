// The ANSI files the README's pictures are rendered from (scripts/screenshots.sh):
//   shot_ans pane COLS ROWS   a tmux capture (capture-pane -p -e -N) on standard
//                             input as code page 437 ANSI: every cell with its
//                             colours, 16 foregrounds and 16 backgrounds
//                             (bold for a bright foreground, blink for a bright
//                             background, as iCE colour renderers take it)
//   shot_ans screen FROM TEXT what a caller received (standard input) from the
//                             last clear before the first TEXT at or after byte
//                             FROM, up to the end of that TEXT
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/words/cp437.h"

namespace {

struct Pen {
    int fg = 7;  // 0-15, ANSI order, 8-15 bright
    int bg = 0;
    bool bold = false;
    bool reverse = false;
    bool operator==(const Pen&) const = default;
};

struct Cell {
    Pen pen;
    unsigned char ch = ' ';
};

// One SGR sequence's parameters applied to the pen.
void apply_sgr(const std::string& params, Pen& pen) {
    std::vector<int> p;
    size_t at = 0;
    do {
        size_t end = params.find_first_of(";:", at);
        std::string one = params.substr(at, end == std::string::npos ? std::string::npos : end - at);
        p.push_back(one.empty() ? 0 : std::atoi(one.c_str()));
        at = end == std::string::npos ? std::string::npos : end + 1;
    } while (at != std::string::npos);
    for (size_t i = 0; i < p.size(); ++i) {
        int v = p[i];
        if (v == 0) pen = Pen{};
        else if (v == 1) pen.bold = true;
        else if (v == 22) pen.bold = false;
        else if (v == 7) pen.reverse = true;
        else if (v == 27) pen.reverse = false;
        else if (v >= 30 && v <= 37) pen.fg = v - 30;
        else if (v == 39) pen.fg = 7;
        else if (v >= 40 && v <= 47) pen.bg = v - 40;
        else if (v == 49) pen.bg = 0;
        else if (v >= 90 && v <= 97) pen.fg = v - 90 + 8;
        else if (v >= 100 && v <= 107) pen.bg = v - 100 + 8;
        else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
            if (p[i + 2] < 16) (v == 38 ? pen.fg : pen.bg) = p[i + 2];
            i += 2;
        } else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
            i += 4;  // a direct colour: the door never sends one
        }
    }
}

// The code point of the UTF-8 sequence at s[i], advancing i past it.
char32_t next_utf8(const std::string& s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    char32_t u = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + static_cast<size_t>(k) < s.size(); ++k)
        u = (u << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
    i += static_cast<size_t>(len);
    return u;
}

// The PC byte that shows a cell's glyph; bytes an ANSI reader takes as controls
// show as "?".
unsigned char pc_byte(char32_t u) {
    int b = cp437_from_unicode(u);
    if (b < 0) return '?';
    if (b == '\t' || b == '\n' || b == '\r' || b == 0x1A || b == 0x1B) return '?';
    return b == 0 ? ' ' : static_cast<unsigned char>(b);
}

int pane(int cols, int rows) {
    std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::vector<std::vector<Cell>> grid(static_cast<size_t>(rows), std::vector<Cell>(static_cast<size_t>(cols)));
    Pen pen;
    int row = 0;
    int col = 0;
    for (size_t i = 0; i < in.size() && row < rows;) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '\n') {
            ++row;
            col = 0;
            ++i;
        } else if (c == 0x1B) {
            size_t j = i + 1;
            if (j < in.size() && in[j] == '[') {
                size_t start = ++j;
                while (j < in.size() && !(in[j] >= 0x40 && in[j] <= 0x7E)) ++j;
                if (j < in.size() && in[j] == 'm') apply_sgr(in.substr(start, j - start), pen);
            }
            i = j + 1;
        } else {
            char32_t u = next_utf8(in, i);
            if (col < cols) grid[static_cast<size_t>(row)][static_cast<size_t>(col)] = Cell{pen, pc_byte(u)};
            ++col;
        }
    }
    // Every row in full and without a line end: the renderer wraps at COLS.
    std::string out = "\x1b[0m";
    bool first = true;
    int fg = -1;
    int bg = -1;
    for (const auto& line : grid) {
        for (const Cell& cell : line) {
            int f = cell.pen.fg;
            int b = cell.pen.bg;
            if (cell.pen.bold && f < 8) f += 8;
            if (cell.pen.reverse) std::swap(f, b);
            if (first || f != fg || b != bg) {
                out += "\x1b[0;";
                if (f >= 8) out += "1;";
                if (b >= 8) out += "5;";
                out += std::to_string(30 + (f & 7)) + ";" + std::to_string(40 + (b & 7)) + "m";
                fg = f;
                bg = b;
                first = false;
            }
            out += static_cast<char>(cell.ch);
        }
    }
    out += "\x1b[0m";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int screen(size_t from, const std::string& text) {
    std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    size_t at = in.find(text, from);
    if (at == std::string::npos) {
        std::fprintf(stderr, "shot_ans: no \"%s\" after byte %zu\n", text.c_str(), from);
        return 1;
    }
    size_t clear = in.rfind("\x1b[2J", at);
    if (clear == std::string::npos) clear = 0;
    std::fwrite(in.data() + clear, 1, at + text.size() - clear, stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pane" && argc == 4) return pane(std::atoi(argv[2]), std::atoi(argv[3]));
    if (mode == "screen" && argc == 4) return screen(std::strtoull(argv[2], nullptr, 10), argv[3]);
    std::fprintf(stderr, "usage: shot_ans pane COLS ROWS | shot_ans screen FROM TEXT\n");
    return 2;
}
