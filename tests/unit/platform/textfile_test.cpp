// Text files read line by line and number by number, and record files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/services/dos.h"
#include "platform/services/dosfile.h"
#include "platform/fake/fake_pc.h"
#include "tests/support/temp_dir.h"

namespace {

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        fake::map_drive('D', tmp.root());
    }
    // Open a text file with these bytes.
    void open_text(const std::string& bytes) {
        tmp.write("t.txt", bytes);
        ASSERT_EQ(txt_open(f, ss_make("D:\\T.TXT")), 0);
    }
    // Each read of ops ('L' line, 'N' number, 'S' skip) as text.
    std::vector<std::string> reads(const char* ops) {
        std::vector<std::string> out;
        for (const char* op = ops; *op; ++op) {
            if (*op == 'L') {
                ShortString s;
                txt_read_line(f, s);
                out.emplace_back(s.s, s.len);
            } else if (*op == 'N') {
                int32_t n = -999;
                txt_read_number(f, n);
                out.push_back(std::to_string(n));
            } else {
                txt_skip_line(f);
                out.push_back("-");
            }
        }
        return out;
    }
    TempDir tmp;
    TextFile f;
};

struct ReadCase {
    const char* what;
    std::string bytes;
    const char* ops;
    std::vector<std::string> want;
    uint16_t error;
};

TEST_F(Files, TextReading) {
    const std::string x300(300, 'x');
    const ReadCase cases[] = {
        {"CR LF", "one\r\ntwo\r\n", "LLL", {"one", "two", ""}, 0},
        {"CR alone", "one\rtwo", "LL", {"one", "two"}, 0},
        {"LF alone ends a line too", "one\ntwo\n", "LLL", {"one", "two", ""}, 0},
        {"CR LF then LF", "a\r\n\nb", "LLL", {"a", "", "b"}, 0},
        {"LF CR is two line ends", "a\n\rb", "LLL", {"a", "", "b"}, 0},
        {"missing lines read empty", "a", "LLL", {"a", "", ""}, 0},
        {"Ctrl-Z ends all reading", "a\x1a\r\nb\r\n", "LLN", {"a", "", "0"}, 0},
        {"Ctrl-Z mid-line", "ab\x1a" "cd\r\nef", "LL", {"ab", ""}, 0},
        {"a long line is cut and the rest skipped", x300 + "\r\nnext", "LL", {std::string(255, 'x'), "next"}, 0},
        {"skip a line", "a\r\nb\nc", "SL", {"-", "b"}, 0},
        {"decimal", "19200\r\n", "N", {"19200"}, 0},
        {"hex", "$4B00\r\n$ff\r\n", "NN", {"19200", "255"}, 0},
        {"signs", "-42\r\n+7\r\n-$10", "NNN", {"-42", "7", "-16"}, 0},
        {"an empty number line takes the next line's number", "\r\n2400\r\n", "N", {"2400"}, 0},
        {"blanks and tabs before the number", "  \t 12\r\n", "N", {"12"}, 0},
        {"the rest of the number's line is skipped", "12 abc\r\nnext", "NL", {"12", "next"}, 0},
        {"the number's own line end is skipped once", "12\r\n\r\nz", "NLL", {"12", "", "z"}, 0},
        {"nothing left gives 0 without error", "   \r\n  ", "N", {"0"}, 0},
        {"a Ctrl-Z before the number", "\r\n\x1a" "5", "N", {"0"}, 0},
        {"a number ends at Ctrl-Z", "12\x1a" "34", "NN", {"12", "0"}, 0},
        {"only the first 32 characters of the run count",
         std::string(30, '0') + "12" + "X\r\n", "N", {"12"}, 0},
        {"limits", "2147483647\r\n-2147483648\r\n$7FFFFFFF", "NNN", {"2147483647", "-2147483648", "2147483647"}, 0},
        {"letters fail and every later read is empty", "abc\r\nline2\r\n7", "NLN", {"0", "", "0"}, RT_INVALID_NUMERIC},
        {"overflow fails", "2147483648", "N", {"0"}, RT_INVALID_NUMERIC},
        {"hex overflow fails", "$80000000", "N", {"0"}, RT_INVALID_NUMERIC},
        {"a sign alone fails", "-\r\n", "N", {"0"}, RT_INVALID_NUMERIC},
        {"a dollar alone fails", "$\r\n", "N", {"0"}, RT_INVALID_NUMERIC},
        {"trailing letters fail", "12ab\r\n", "N", {"0"}, RT_INVALID_NUMERIC},
        {"a run over 32 digits that overflows fails", std::string(33, '9'), "N", {"0"}, RT_INVALID_NUMERIC},
        {"a CR LF split over the read-ahead buffer", std::string(511, 'y') + "\r\nb", "LL",
         {std::string(255, 'y'), "b"}, 0},
        {"a number after a long gap", std::string(700, ' ') + "12345", "N", {"12345"}, 0},
    };
    for (const ReadCase& c : cases) {
        open_text(c.bytes);
        EXPECT_EQ(reads(c.ops), c.want) << c.what;
        EXPECT_EQ(f.error, c.error) << c.what;
        EXPECT_EQ(txt_close(f), 0) << c.what;
    }
}

TEST_F(Files, ClosedFiles) {
    EXPECT_EQ(txt_close(f), RT_FILE_NOT_OPEN);
    ShortString s;
    txt_read_line(f, s);
    EXPECT_EQ(f.error, RT_FILE_NOT_OPEN);
    RecordFile r;
    uint8_t buf[4];
    EXPECT_EQ(rec_read(r, buf), RT_FILE_NOT_OPEN);
    EXPECT_EQ(rec_close(r), RT_FILE_NOT_OPEN);
}

TEST_F(Files, RecordFileEndingInAPartialRecord) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i & 0xFF);
    tmp.write("users.dat", bytes);
    RecordFile r;
    ASSERT_EQ(rec_open(r, ss_make("D:\\USERS.DAT"), 256, FileMode::read_write), 0);
    uint8_t buf[256];
    bool eof = true;
    EXPECT_EQ(rec_eof(r, eof), 0);
    EXPECT_FALSE(eof);
    EXPECT_EQ(rec_read(r, buf), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[255], 255);
    EXPECT_EQ(rec_eof(r, eof), 0);
    EXPECT_FALSE(eof);  // the partial record still counts
    EXPECT_EQ(rec_read(r, buf), RT_DISK_READ_ERROR);
    EXPECT_EQ(rec_close(r), 0);
}

TEST_F(Files, RecordFileSeekAndEnd) {
    tmp.write("r.dat", std::string(256, 'a') + std::string(256, 'b'));
    RecordFile r;
    ASSERT_EQ(rec_open(r, ss_make("D:\\r.dat"), 256, FileMode::read_only), 0);
    uint8_t buf[256];
    bool eof = false;
    EXPECT_EQ(rec_seek(r, 1), 0);
    EXPECT_EQ(rec_read(r, buf), 0);
    EXPECT_EQ(buf[0], 'b');
    EXPECT_EQ(rec_eof(r, eof), 0);
    EXPECT_TRUE(eof);
    EXPECT_EQ(rec_read(r, buf), RT_DISK_READ_ERROR);
    EXPECT_NE(rec_seek(r, -1), 0);
    EXPECT_EQ(r.pos, 2);
    EXPECT_EQ(rec_seek(r, 0), 0);
    EXPECT_EQ(rec_read(r, buf), 0);
    EXPECT_EQ(buf[255], 'a');
    EXPECT_EQ(rec_close(r), 0);
}

// Records that tell which they are: record k holds its number in its first
// four bytes (low byte first), then bytes of k + 1.
std::string numbered_records(int from, int count, size_t size = 256) {
    std::string out;
    for (int k = from; k < from + count; ++k) {
        std::string rec(size, static_cast<char>(k + 1));
        for (int b = 0; b < 4; ++b) rec[static_cast<size_t>(b)] = static_cast<char>((k >> (8 * b)) & 0xFF);
        out += rec;
    }
    return out;
}

// The number a record read by numbered_records holds, or -1 when its bytes are
// not all that record's.
int record_number(const uint8_t* buf, size_t size = 256) {
    int k = buf[0] | buf[1] << 8 | buf[2] << 16 | buf[3] << 24;
    for (size_t i = 4; i < size; ++i)
        if (buf[i] != static_cast<uint8_t>(k + 1)) return -1;
    return k;
}

// Whole records read ahead in blocks: a partial last record is error 100 wherever
// it falls against the read-ahead (inside it, just past it, far past it), after
// every whole record read right; 400-byte records do not divide the read-ahead.
TEST_F(Files, PartialLastRecordAfterReadAhead) {
    struct Case {
        int whole;
        size_t size;
    } cases[] = {{1, 256}, {255, 256}, {256, 256}, {257, 256}, {511, 256}, {2049, 256}, {163, 400}, {164, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.whole) + " records of " + std::to_string(c.size));
        tmp.write("p.dat", numbered_records(0, c.whole, c.size) + std::string(44, 'z'));
        RecordFile r;
        ASSERT_EQ(rec_open(r, ss_make("D:\\P.DAT"), static_cast<uint16_t>(c.size), FileMode::read_only), 0);
        std::vector<uint8_t> buf(c.size);
        int read = 0;
        for (;;) {
            bool eof = true;
            ASSERT_EQ(rec_eof(r, eof), 0);
            ASSERT_FALSE(eof);  // the partial record counts as one
            if (rec_read(r, buf.data()) != 0) break;
            ASSERT_EQ(record_number(buf.data(), c.size), read);
            ++read;
        }
        EXPECT_EQ(read, c.whole);
        EXPECT_EQ(r.pos, c.whole);  // the position stays at the partial record
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + 44), std::string(44, 'z'));
        EXPECT_EQ(std::string(buf.begin() + 44, buf.end()), std::string(c.size - 44, '\0'));
        EXPECT_EQ(rec_read(r, buf.data()), RT_DISK_READ_ERROR);
        EXPECT_EQ(rec_close(r), 0);
    }
}

// A file that shrinks or grows while it is open: a record read in full is one
// the file held (the read-ahead may give it after the file has shrunk), a record
// that is gone is error 100, never other bytes; growth is found at the end.
TEST_F(Files, RecordFileChangingWhileOpen) {
    tmp.write("c.dat", numbered_records(0, 600));
    RecordFile r;
    ASSERT_EQ(rec_open(r, ss_make("D:\\C.DAT"), 256, FileMode::read_only), 0);
    uint8_t buf[256];
    for (int k = 0; k < 10; ++k) {
        ASSERT_EQ(rec_read(r, buf), 0);
        ASSERT_EQ(record_number(buf), k);
    }
    ASSERT_EQ(::truncate(tmp.at("c.dat").c_str(), 5 * 256), 0);
    int k = 10;
    uint16_t err = 0;
    for (; k < 600; ++k) {
        err = rec_read(r, buf);
        if (err != 0) break;
        ASSERT_EQ(record_number(buf), k);
    }
    EXPECT_EQ(err, RT_DISK_READ_ERROR);
    EXPECT_LT(k, 600);
    EXPECT_EQ(rec_close(r), 0);

    tmp.write("g.dat", numbered_records(0, 3));
    ASSERT_EQ(rec_open(r, ss_make("D:\\G.DAT"), 256, FileMode::read_only), 0);
    for (int n = 0; n < 3; ++n) ASSERT_EQ(rec_read(r, buf), 0);
    bool eof = false;
    ASSERT_EQ(rec_eof(r, eof), 0);
    EXPECT_TRUE(eof);
    std::ofstream(tmp.at("g.dat"), std::ios::binary | std::ios::app) << numbered_records(3, 300);
    ASSERT_EQ(rec_eof(r, eof), 0);
    EXPECT_FALSE(eof);
    for (int n = 3; n < 303; ++n) {
        ASSERT_EQ(rec_read(r, buf), 0);
        ASSERT_EQ(record_number(buf), n);
    }
    ASSERT_EQ(rec_eof(r, eof), 0);
    EXPECT_TRUE(eof);
    EXPECT_EQ(rec_close(r), 0);
}

// The records read ahead, looked at where they lie: every whole record once, in
// order, in blocks the read-ahead holds (400-byte records do not divide it); a
// skip moves on past them; a partial last record gives none and rec_read says why.
TEST_F(Files, BufferedRecordsAreLookedAtInPlace) {
    struct Case {
        int whole;
        size_t size;
        size_t tail;
    } cases[] = {{0, 256, 0}, {1, 256, 0}, {256, 256, 0}, {257, 256, 44}, {1000, 256, 0}, {164, 400, 44}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.whole) + " records of " + std::to_string(c.size));
        tmp.write("blocks.dat", numbered_records(0, c.whole, c.size) + std::string(c.tail, 'z'));
        RecordFile r;
        ASSERT_EQ(rec_open(r, ss_make("D:\\BLOCKS.DAT"), static_cast<uint16_t>(c.size), FileMode::read_only), 0);
        int seen = 0;
        size_t blocks = 0;
        for (;;) {
            bool eof = true;
            ASSERT_EQ(rec_eof(r, eof), 0);
            if (eof) break;
            const uint8_t* recs = nullptr;
            size_t count = 0;
            ASSERT_EQ(rec_buffered(r, recs, count), 0);
            if (count == 0) break;
            ASSERT_LE(count * c.size, RECORD_READ_AHEAD);
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(record_number(recs + i * c.size, c.size), seen + static_cast<int>(i));
            // Looking again does not move, and half a skip leaves the rest there.
            const uint8_t* again = nullptr;
            size_t count_again = 0;
            ASSERT_EQ(rec_buffered(r, again, count_again), 0);
            EXPECT_EQ(again, recs);
            EXPECT_EQ(count_again, count);
            ASSERT_EQ(rec_skip(r, count / 2), 0);
            ASSERT_EQ(rec_buffered(r, again, count_again), 0);
            EXPECT_EQ(count_again, count - count / 2);
            ASSERT_EQ(rec_skip(r, count_again), 0);
            seen += static_cast<int>(count);
            ++blocks;
        }
        EXPECT_EQ(seen, c.whole);
        const size_t per_block = RECORD_READ_AHEAD / c.size;
        EXPECT_EQ(blocks, (static_cast<size_t>(c.whole) + per_block - 1) / per_block);
        uint8_t buf[400];
        EXPECT_EQ(rec_read(r, buf), RT_DISK_READ_ERROR);   // the partial record, or none
        EXPECT_EQ(rec_close(r), 0);
        const uint8_t* recs = nullptr;
        size_t count = 7;
        EXPECT_EQ(rec_buffered(r, recs, count), RT_FILE_NOT_OPEN);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(rec_skip(r, 1), RT_FILE_NOT_OPEN);
    }
}

TEST_F(Files, EmptyRecordFileIsAtItsEnd) {
    tmp.write("e.dat", "");
    RecordFile r;
    ASSERT_EQ(rec_open(r, ss_make("D:\\E.DAT"), 256, FileMode::read_only), 0);
    bool eof = false;
    EXPECT_EQ(rec_eof(r, eof), 0);
    EXPECT_TRUE(eof);
    rec_close(r);
}

}  // namespace
