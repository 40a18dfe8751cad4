// The README's setup run as printed: the boot-safe socket directory (the BBS
// start script's line and the tmpfiles.d line) and the log rotation, with
// Debian's systemd-tmpfiles and logrotate, after which the door still logs.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// The README's section under "## heading", up to the next "## ".
std::string readme_section(const std::string& heading) {
    const std::string readme = e2e::read_file(e2e::source_dir() + "/README.md");
    const size_t at = readme.find("\n## " + heading + "\n");
    if (at == std::string::npos) return "";
    const size_t next = readme.find("\n## ", at + 1);
    return readme.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

// The indented code blocks of a section (four blanks in), their indent taken off.
std::vector<std::string> blocks(const std::string& section) {
    std::vector<std::string> out;
    std::string block;
    size_t at = 0;
    while (at < section.size()) {
        size_t eol = section.find('\n', at);
        if (eol == std::string::npos) eol = section.size();
        const std::string line = section.substr(at, eol - at);
        at = eol + 1;
        if (line.rfind("    ", 0) == 0) {
            block += line.substr(4) + "\n";
        } else if (!line.empty() && !block.empty()) {
            out.push_back(block);
            block.clear();
        }
    }
    if (!block.empty()) out.push_back(block);
    return out;
}

// The first block that holds text; empty when none does.
std::string block_with(const std::string& section, const std::string& text) {
    for (const std::string& b : blocks(section))
        if (b.find(text) != std::string::npos) return b;
    return "";
}

// Every from in text replaced by to.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// This process's user and group, by name.
std::string user_name() {
    const struct passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : std::to_string(geteuid());
}
std::string group_name() {
    const struct group* gr = getgrgid(getegid());
    return gr ? gr->gr_name : std::to_string(getegid());
}

// A program on the path, or empty.
std::string program(const std::string& name) {
    const e2e::RunResult r = e2e::run({"/bin/sh", "-c", "command -v " + name});
    return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
}

// The directory was made for the BBS's user, mode 0700.
void expect_socket_dir(const std::string& dir) {
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

const char* const DAEMON = "The sysop's screen for a door started by a daemon";

TEST(ReadmeSetup, TheStartScriptLineMakesTheSocketDirectory) {
    const std::string section = readme_section(DAEMON);
    std::string line = block_with(section, "install -d");
    ASSERT_FALSE(line.empty()) << section;
    ASSERT_NE(line.find("/run/peerscope"), std::string::npos) << line;
    e2e::TempDir root;
    line = replace_all(replace_all(line, "/run/peerscope", root.file("run/peerscope")), " sbbs", " " + user_name());
    std::filesystem::create_directories(root.file("run"));
    const e2e::RunResult r = e2e::run({"/bin/sh", "-c", line});
    ASSERT_EQ(r.status, 0) << line << r.err;
    expect_socket_dir(root.file("run/peerscope"));
}

TEST(ReadmeSetup, TheTmpfilesLineMakesTheSocketDirectory) {
    const std::string tmpfiles = program("systemd-tmpfiles");
    if (tmpfiles.empty()) GTEST_SKIP() << "no systemd-tmpfiles";
    const std::string section = readme_section(DAEMON);
    std::string line = block_with(section, "d /run/peerscope");
    ASSERT_FALSE(line.empty()) << section;
    e2e::TempDir root;
    // Numbers for the names: with --root the names would be looked up in the root's own files.
    line = replace_all(line, " sbbs sbbs ", " " + std::to_string(geteuid()) + " " + std::to_string(getegid()) + " ");
    e2e::write_file(root.file("peerscope.conf"), line);
    std::filesystem::create_directories(root.file("run"));
    const e2e::RunResult r = e2e::run({tmpfiles, "--create", "--root=" + root.path, root.file("peerscope.conf")});
    ASSERT_EQ(r.status, 0) << line << r.err;
    expect_socket_dir(root.file("run/peerscope"));
}

// Debian's logrotate on the README's block: the log is renamed, and the
// door, started again as the same user, makes the next one and logs there.
TEST(ReadmeSetup, TheLogRotationKeepsTheDoorLogging) {
    const std::string logrotate = program("logrotate");
    ASSERT_FALSE(logrotate.empty()) << "no logrotate: run scripts/deps.sh test";
    const std::string section = readme_section("Settings and files");
    const std::string make_dir = block_with(section, "install -d");
    std::string conf = block_with(section, "/var/log/peerscope/peerscope.log {");
    ASSERT_FALSE(conf.empty()) << section;
    ASSERT_FALSE(make_dir.empty()) << section;
    e2e::TempDir root;
    auto here = [&](std::string text) {
        text = replace_all(text, "/var/log/peerscope", root.file("log"));
        text = replace_all(text, " sbbs adm", " " + user_name() + " " + group_name());
        return replace_all(text, " sbbs ", " " + user_name() + " ");
    };
    const e2e::RunResult made = e2e::run({"/bin/sh", "-c", replace_all(here(make_dir), " -g adm", "")});
    ASSERT_EQ(made.status, 0) << made.err;
    // A door run, then the rotation, then the next run.
    e2e::write_file(root.file("node1/DOOR.SYS"), e2e::door_sys());
    e2e::write_file(root.file("door.cfg"), "GAP\r\nnode1\r\n\r\n\r\n0\r\n");
    e2e::write_file(root.file("peerscope.conf"), "PEERSCOPE_COM1=none\nPEERSCOPE_DISPLAY=none\nPEERSCOPE_LOG=" +
                                                     root.file("log/peerscope.log") + "\n");
    auto door = [&] { return e2e::run({"env", "-C", root.path, e2e::peerscope_bin(), "door.cfg"}); };
    ASSERT_EQ(door().status, 0);
    ASSERT_TRUE(std::filesystem::exists(root.file("log/peerscope.log")));
    e2e::write_file(root.file("logrotate.conf"), here(conf));
    ::chmod(root.file("logrotate.conf").c_str(), 0644);
    const e2e::RunResult rotated =
        e2e::run({logrotate, "--force", "--state", root.file("logrotate.state"), root.file("logrotate.conf")});
    ASSERT_EQ(rotated.status, 0) << rotated.out << rotated.err << here(conf);
    EXPECT_FALSE(std::filesystem::exists(root.file("log/peerscope.log")));
    const std::string old = e2e::read_file(root.file("log/peerscope.log.1"));
    EXPECT_NE(old.find("run ended by"), std::string::npos) << old;
    // The next run makes the log afresh and writes its lines there.
    ASSERT_EQ(door().status, 0);
    const std::string next = e2e::read_file(root.file("log/peerscope.log"));
    EXPECT_NE(next.find("Peerscope 1.0 starting"), std::string::npos) << next;
    EXPECT_NE(next.find("run ended by"), std::string::npos) << next;
}

}  // namespace
