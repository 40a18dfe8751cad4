// Shared set-up for the logon tests: a fresh PC and door, a temporary drive C:
// holding the drop-file directory node1, and procedures that write drop files.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/core/door_state.h"
#include "door/logon/logon.h"
#include "tests/support/door_test.h"
#include "tests/support/temp_dir.h"

namespace logon_test {

// The text of a short string as a std::string, zero bytes included.
inline std::string str(const ShortString& s) { return std::string(s.s, s.len); }

// Lines, each followed by the line end eol.
inline std::string join(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
    std::string out;
    for (const std::string& l : lines) out += l + eol;
    return out;
}

// What DoorState should hold after a logon.
struct Expect {
    int16_t com_port;
    int32_t connect_rate;
    std::string user_name;
    std::string user_text1;
    std::string user_text2;
    int16_t security_level;
    int16_t time_limit;
    uint8_t ansi_flag;
};

// Compare every logon field of DoorState with e.
inline void expect_state(const Expect& e) {
    EXPECT_EQ(door.com_port, e.com_port);
    EXPECT_EQ(door.connect_rate, e.connect_rate);
    EXPECT_EQ(str(door.user_name), e.user_name);
    EXPECT_EQ(str(door.user_text1), e.user_text1);
    EXPECT_EQ(str(door.user_text2), e.user_text2);
    EXPECT_EQ(door.security_level, e.security_level);
    EXPECT_EQ(door.time_limit, e.time_limit);
    EXPECT_EQ(door.ansi_flag, e.ansi_flag);
}

// Number of descriptors this process has open.
inline int open_fds() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

class LogonTest : public ::testing::Test {
protected:
    // Fresh PC and door; drive C: is a new temporary directory with node1 in it.
    void SetUp() override {
        root = tmp_.path;
        std::filesystem::create_directory(root / "node1");
        fresh();
    }

    // Fresh PC and door again, drive C: on the same directory, the drop-file directory C:\node1.
    void fresh() {
        door_test_reset();
        fake::map_drive('C', root.string());
        fake::set_cwd(root.string());
        ss_assign(door.dropfile_dir, "C:\\node1");
    }

    // Write a file under the temporary drive (path relative to its root).
    void write_file(const std::string& rel, const std::string& bytes) {
        std::filesystem::path p = root / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Write a drop file into node1.
    void write_drop(const std::string& name, const std::string& bytes) { write_file("node1/" + name, bytes); }

    // Mark a file of node1 read-only.
    void make_read_only(const std::string& name) {
        ASSERT_EQ(chmod((root / "node1" / name).c_str(), 0444), 0);
    }

    // Run door_logon with the BBS type; -1 when it returned, else the exit code.
    int logon(const char* type) {
        bbs_type() = ss_make(type);
        return fake::run([] { door_logon(bbs_type()); });
    }

    // Run door_logon with the BBS type and expect it to return.
    void logon_ok(const char* type) {
        ASSERT_EQ(logon(type), -1) << fake::std_out();
        EXPECT_EQ(fake::std_out(), "");
    }

    // Run door_logon and expect the start-up error with the text after the byte 0xFE.
    void logon_fails(const char* type, const std::string& message) {
        EXPECT_EQ(logon(type), 0);
        EXPECT_EQ(fake::std_out(), "\a\a\xFE" + message + "\r\n");
    }

    // The BBS type handed to door_logon by logon().
    static ShortString& bbs_type() {
        static ShortString t;
        return t;
    }

    TempDir tmp_;                // the temporary drive
    std::filesystem::path root;  // its host directory, behind drive C:
};

}  // namespace logon_test
