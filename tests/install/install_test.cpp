// The install and the Debian package: `cmake --install` of this build into a
// temporary DESTDIR, its file list, the manual pages rendered, the installed
// door run on the installed sample BBS, the licence and changelog, and
// `cpack -G DEB` with its contents, fields, dates, hardening and lintian's view.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;

namespace {

const std::string VERSION = PEERSCOPE_VERSION;
const std::string BUILD_DIR = PEERSCOPE_BUILD_DIR;
const std::string CMAKE = CMAKE_COMMAND_PATH;
const std::string CPACK = CPACK_COMMAND_PATH;
const std::string DOC = "share/doc/peerscope/";
const bool MAN_PAGES = PEERSCOPE_MAN_PAGES;  // the build makes the manual pages
const bool HARDENED = PEERSCOPE_HARDENED;    // the programs are built with Debian's hardening
const long long SOURCE_DATE = PEERSCOPE_SOURCE_DATE_EPOCH;  // the time the build stands for

// The programs of this build that the install carries.
std::vector<std::string> installed_programs() {
    std::vector<std::string> r;
    std::stringstream list(PEERSCOPE_INSTALLED_PROGRAMS);
    for (std::string name; std::getline(list, name, ',');)
        if (!name.empty()) r.push_back(name);
    return r;
}

bool built(const std::string& program) {
    auto p = installed_programs();
    return std::find(p.begin(), p.end(), program) != p.end();
}

// Every program the project may build for a sysop, and whether it has its
// manual page yet.
struct Program {
    std::string name;
    bool has_page;
};
const Program PROGRAMS[] = {
    {"peerscope", true},
    {"peerscope-watch", true},
    {"peerscope-users", true},
};

// What an install puts under its prefix, beside the programs.
const std::vector<std::string> DOC_FILES = {
    DOC + "README.md.gz",
    DOC + "changelog.gz",
    DOC + "copyright",
    DOC + "docs/img/caller-menu.png",
    DOC + "docs/img/caller-search.png",
    DOC + "docs/img/sysop.png",
    DOC + "examples/door-configs/door32.cfg",
    DOC + "examples/door-configs/gap.cfg",
    DOC + "examples/door-configs/pcb.cfg",
    DOC + "examples/door-configs/qeldir.cfg",
    DOC + "examples/door-configs/rbbs.cfg",
    DOC + "examples/door-configs/sf.cfg",
    DOC + "examples/door-configs/tritel.cfg",
    DOC + "examples/door-configs/wc.cfg",
    DOC + "examples/door-configs/peerscope.conf",
    DOC + "examples/sample-bbs/door.cfg",
    DOC + "examples/sample-bbs/mwork/users.dat",
    DOC + "examples/sample-bbs/node1/DOOR.SYS",
    DOC + "examples/sample-bbs/qeldir.cfg",
};

// The files an install of this build must hold, relative to its prefix.
std::set<std::string> expected_files() {
    std::set<std::string> r(DOC_FILES.begin(), DOC_FILES.end());
    for (const Program& p : PROGRAMS) {
        if (!built(p.name)) continue;
        r.insert("bin/" + p.name);
        if (p.has_page && MAN_PAGES) r.insert("share/man/man1/" + p.name + ".1.gz");
    }
    return r;
}

// Every file and link under root, relative to it.
std::set<std::string> files_under(const std::string& root) {
    std::set<std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory() || e.is_symlink()) r.insert(fs::relative(e.path(), root).string());
    return r;
}

std::string join(const std::set<std::string>& s) {
    std::string r;
    for (const std::string& x : s) r += "  " + x + "\n";
    return r;
}

// A command run to its end; a failure message names it with its output.
e2e::RunResult must_run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                        int timeout_ms = 120000) {
    e2e::RunResult r = e2e::run(argv, env, "", timeout_ms);
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    EXPECT_EQ(r.status, 0) << line << "\n" << r.out << r.err;
    return r;
}

// This build installed with a prefix into a fresh DESTDIR.
struct Installed {
    explicit Installed(const std::string& at = "/opt/peerscope") : prefix(at) {
        must_run({CMAKE, "--install", BUILD_DIR, "--prefix", prefix}, {{"DESTDIR", dest.path}});
        root = dest.path + prefix;
    }
    std::string path(const std::string& rel) const { return root + "/" + rel; }
    e2e::TempDir dest;
    std::string prefix;
    std::string root;  // DESTDIR joined with the prefix
};

// A manual page as man shows it, 80 columns wide, with groff's warnings on.
// Words hyphenated at a line's end are joined again in out, so a name can be
// looked for in it.
e2e::RunResult man_page(const std::string& page) {
    e2e::RunResult r = e2e::run({"man", "-l", page}, {{"MANWIDTH", "80"}, {"MANROFFOPT", "-ww"}, {"MANPAGER", "cat"},
                                                      {"PAGER", "cat"}, {"LC_ALL", "C.UTF-8"}});
    const std::string hyphen = "\xE2\x80\x90\n";
    for (size_t at; (at = r.out.find(hyphen)) != std::string::npos;) {
        size_t next = r.out.find_first_not_of(' ', at + hyphen.size());
        r.out.erase(at, (next == std::string::npos ? r.out.size() : next) - at);
    }
    return r;
}

// The PEERSCOPE_* names a source file spells out in quotes.
std::set<std::string> setting_names(const std::string& source) {
    std::set<std::string> r;
    std::string text = e2e::read_file(source);
    const std::string quote_prefix = "\"PEERSCOPE_";
    for (size_t at = text.find(quote_prefix); at != std::string::npos; at = text.find(quote_prefix, at + 1)) {
        size_t end = at + 1;
        while (end < text.size() && (std::isupper(static_cast<unsigned char>(text[end])) ||
                                     std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '_'))
            ++end;
        r.insert(text.substr(at + 1, end - at - 1));
    }
    return r;
}

TEST(Install, PutsEachFileUnderThePrefixInsideDestdir) {
    Installed in;
    // Nothing lands outside DESTDIR/prefix.
    std::set<std::string> top = files_under(in.dest.path);
    for (const std::string& f : top) EXPECT_EQ(f.rfind("opt/peerscope/", 0), 0u) << f;

    std::set<std::string> got = files_under(in.root);
    std::set<std::string> want = expected_files();
    EXPECT_EQ(got, want) << "installed:\n" << join(got) << "expected:\n" << join(want);

    for (const std::string& program : installed_programs()) {
        struct stat st;
        ASSERT_EQ(::stat(in.path("bin/" + program).c_str(), &st), 0) << program;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << program;
    }
    // The documents are the source tree's, byte for byte (the README
    // compressed as Debian keeps documents, with no name or time inside).
    EXPECT_EQ(must_run({"gzip", "-d", "-c", in.path(DOC + "README.md.gz")}).out,
              e2e::read_file(e2e::source_dir() + "/README.md"));
    std::string gz = e2e::read_file(in.path(DOC + "README.md.gz"));
    ASSERT_GE(gz.size(), 10u);
    EXPECT_EQ(gz[3] & 0x08, 0) << "a file name in the gzip header";
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "a time in the gzip header";
    EXPECT_EQ(e2e::read_file(in.path(DOC + "examples/sample-bbs/mwork/users.dat")),
              e2e::read_file(e2e::source_dir() + "/examples/sample-bbs/mwork/users.dat"));
    EXPECT_EQ(e2e::read_file(in.path(DOC + "examples/door-configs/gap.cfg")),
              "GAP\n/sbbs/node1\nQel Peerscope\n(not used)\n0\n");
}

// The README's pictures: every image it links to is in the source tree, is a
// PNG, and is installed beside the README where the same link finds it.
TEST(Install, ReadmePicturesAreInstalledBesideIt) {
    const std::string readme = e2e::read_file(e2e::source_dir() + "/README.md");
    std::vector<std::string> pictures;
    for (size_t at = readme.find("!["); at != std::string::npos; at = readme.find("![", at + 2)) {
        size_t open = readme.find("](", at);
        size_t close = open == std::string::npos ? std::string::npos : readme.find(')', open);
        ASSERT_NE(close, std::string::npos) << readme.substr(at, 80);
        pictures.push_back(readme.substr(open + 2, close - open - 2));
    }
    EXPECT_GE(pictures.size(), 3u);
    Installed in;
    for (const std::string& picture : pictures) {
        SCOPED_TRACE(picture);
        std::string source = e2e::read_file(e2e::source_dir() + "/" + picture);
        EXPECT_EQ(source.rfind("\x89PNG\r\n\x1a\n", 0), 0u) << "not a PNG";
        EXPECT_EQ(e2e::read_file(in.path(DOC + picture)), source);
    }
}

TEST(Install, ManualPagesRenderWithoutWarnings) {
    if (!MAN_PAGES) GTEST_SKIP() << "configured with PEERSCOPE_MAN=OFF";
    Installed in;
    int pages = 0;
    for (const Program& p : PROGRAMS) {
        if (!built(p.name) || !p.has_page) continue;
        SCOPED_TRACE(p.name);
        ++pages;
        std::string page = in.path("share/man/man1/" + p.name + ".1.gz");
        e2e::RunResult roff = must_run({"gzip", "-d", "-c", page});
        e2e::RunResult groff = e2e::run({"groff", "-t", "-man", "-ww", "-z"}, {}, roff.out);
        EXPECT_EQ(groff.status, 0) << groff.err;
        EXPECT_EQ(groff.err, "");

        e2e::RunResult shown = man_page(page);
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(shown.err, "");
        // The heading, the page's name line, and the version in its footer.
        EXPECT_EQ(shown.out.rfind(p.name + "(1)", 0), 0u) << shown.out.substr(0, 200);
        EXPECT_NE(shown.out.find("NAME\n       " + p.name + " - "), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("Peerscope " + VERSION + " "), std::string::npos) << shown.out;
        for (const char* section : {"SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES"})
            EXPECT_NE(shown.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }
    EXPECT_GE(pages, 1);
}

TEST(Install, DoorPageNamesEverySettingTheHostReads) {
    if (!MAN_PAGES) GTEST_SKIP() << "configured with PEERSCOPE_MAN=OFF";
    Installed in;
    std::string shown = man_page(in.path("share/man/man1/peerscope.1.gz")).out;
    // The names the Linux host's sources spell out, settings.cpp among them.
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(e2e::source_dir() + "/platform/linux"))
        if (e.path().extension() == ".cpp") names.merge(setting_names(e.path().string()));
    // COMn and DRIVE_x are made from a prefix; the page names them in full.
    EXPECT_TRUE(names.count("PEERSCOPE_LOG")) << join(names);
    for (const std::string& name : names)
        EXPECT_NE(shown.find(name), std::string::npos) << name << " is named in platform/linux but not on the page";
    for (const char* name : {"PEERSCOPE_COM4", "PEERSCOPE_DRIVE_Z", "COMSPEC"})
        EXPECT_NE(shown.find(name), std::string::npos) << name;
    // Every BBS type of the configuration file has its example.
    for (const char* type : {"GAP", "RBBS", "WC", "SF", "TRITEL", "PCB", "DOOR32"})
        EXPECT_NE(shown.find(std::string("\n           ") + type + "\n"), std::string::npos) << type;
}

// A time as a Debian changelog writes it, and as a date.
std::string utc(long long epoch, const char* format) {
    std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// The licence is LICENSE, and the installed copyright file holds it in
// Debian's machine-readable format: one paragraph for every file, with the
// LICENSE's copyright line and its whole text.
TEST(Install, LicenceIsInstalledAsTheMachineReadableCopyrightFile) {
    const std::string licence = e2e::read_file(e2e::source_dir() + "/LICENSE");
    ASSERT_EQ(licence.rfind("MIT License\n\nCopyright (c) 2027 the Peerscope authors\n\n", 0), 0u) << licence;
    const std::string readme = e2e::read_file(e2e::source_dir() + "/README.md");
    EXPECT_NE(readme.find("MIT licence"), std::string::npos);
    EXPECT_NE(readme.find("(`LICENSE`)"), std::string::npos);

    // The text after the copyright line, as the copyright file indents it.
    std::string body = licence.substr(licence.find("\n\n", licence.find("Copyright (c)")) + 2);
    std::string indented;
    std::stringstream lines(body);
    for (std::string line; std::getline(lines, line);) indented += line.empty() ? " .\n" : " " + line + "\n";

    Installed in;
    EXPECT_EQ(e2e::read_file(in.path(DOC + "copyright")),
              "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
              "Upstream-Name: peerscope\n"
              "\n"
              "Files: *\n"
              "Copyright: 2027 the Peerscope authors\n"
              "License: Expat\n" +
                  indented);
}

// The changelog and the manual pages are dated from the build's source date
// (SOURCE_DATE_EPOCH, or the last commit), not from the day of the build.
TEST(Install, ChangelogAndManualPagesCarryTheSourceDate) {
    Installed in;
    std::string changelog = must_run({"gzip", "-d", "-c", in.path(DOC + "changelog.gz")}).out;
    EXPECT_EQ(changelog.rfind("peerscope (" + VERSION + ") unstable; urgency=medium\n", 0), 0u) << changelog;
    EXPECT_NE(changelog.find(">  " + utc(SOURCE_DATE, "%a, %d %b %Y %H:%M:%S +0000") + "\n"), std::string::npos)
        << changelog;
    if (!MAN_PAGES) return;
    for (const Program& p : PROGRAMS) {
        if (!built(p.name) || !p.has_page) continue;
        std::string roff = must_run({"gzip", "-d", "-c", in.path("share/man/man1/" + p.name + ".1.gz")}).out;
        EXPECT_NE(roff.find(".TH \"" + p.name + "\" \"1\" \"" + utc(SOURCE_DATE, "%Y-%m-%d") + "\""), std::string::npos)
            << roff.substr(0, 300);
    }
}

TEST(Install, HelperProgramsAnswerHelpAndVersion) {
    Installed in;
    int helpers = 0;
    for (const Program& p : PROGRAMS) {
        if (p.name == "peerscope" || !built(p.name)) continue;
        SCOPED_TRACE(p.name);
        ++helpers;
        std::string program = in.path("bin/" + p.name);
        e2e::RunResult version = e2e::run({program, "--version"});
        EXPECT_EQ(version.status, 0);
        // The name and the version first; a program may add more after a blank.
        std::string head = p.name + " " + VERSION;
        EXPECT_EQ(version.out.rfind(head, 0), 0u) << version.out;
        ASSERT_GT(version.out.size(), head.size()) << version.out;
        EXPECT_TRUE(version.out[head.size()] == '\n' || version.out[head.size()] == ' ') << version.out;
        EXPECT_EQ(version.out.back(), '\n');
        EXPECT_EQ(version.err, "");

        e2e::RunResult help = e2e::run({program, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage: " + p.name + " ", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        // Every option the help names is on the manual page.
        if (!p.has_page || !MAN_PAGES) continue;
        std::string page = man_page(in.path("share/man/man1/" + p.name + ".1.gz")).out;
        for (size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at + 2)) {
            size_t end = help.out.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
            std::string option = help.out.substr(at, end - at);
            EXPECT_NE(page.find(option), std::string::npos) << option << " is in --help but not on the page";
        }
    }
    if (helpers == 0) GTEST_SKIP() << "no helper program is built";
}

TEST(Install, InstalledDoorServesACallerOnTheSampleBbs) {
    Installed in("/usr");
    // The installed sample, its drop file naming a caller on COM1 at 19200
    // bit/s instead of local mode.
    e2e::TempDir run;
    std::string bbs = run.file("sample-bbs");
    fs::copy(in.path(DOC + "examples/sample-bbs"), bbs, fs::copy_options::recursive);
    std::string drop = e2e::read_file(bbs + "/node1/DOOR.SYS");
    ASSERT_EQ(drop.rfind("COM0:\n0\n", 0), 0u);
    e2e::write_file(bbs + "/node1/DOOR.SYS", "COM1:\n19200\n" + drop.substr(8));

    e2e::PtyCaller caller;
    std::string log = run.file("door.log");
    std::string door = in.path("bin/peerscope");
    e2e::Tmux t({door, "door.cfg"},
                {{"PEERSCOPE_DISPLAY", "none"}, {"PEERSCOPE_COM1", caller.slave_path()}, {"PEERSCOPE_LOG", log}},
                bbs);
    ASSERT_TRUE(caller.read_until("Command Me: ", 10000)) << caller.received() << t.screen_text();
    EXPECT_NE(caller.received().find("Qel Peerscope 1.0"), std::string::npos);
    // The first user of the installed users file with a plain ASCII name and
    // a last-on text, found by the name in small letters.
    std::string users = e2e::read_file(bbs + "/mwork/users.dat");
    std::string name, last_on;
    for (size_t at = 0; at + 256 <= users.size() && name.empty(); at += 256) {
        std::string n = users.substr(at, 31);
        n = n.substr(0, n.find('\0'));
        std::string on = users.substr(at + 109, 15);
        on = on.substr(0, on.find_last_not_of(std::string(" \0", 2)) + 1);
        if (!on.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
            name = n;
            last_on = on;
        }
    }
    ASSERT_FALSE(name.empty());
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return std::tolower(c); });
    caller.write("S");
    ASSERT_TRUE(caller.read_until("Enter partial name to search for: ")) << caller.received();
    caller.clear();
    caller.write(lower + "\r");
    ASSERT_TRUE(caller.read_until("Press a key to continue...", 10000)) << caller.received();
    std::string listing = caller.received();
    size_t at = listing.find("   " + name + " ");
    ASSERT_NE(at, std::string::npos) << name << "\n" << listing;
    EXPECT_NE(listing.find(last_on, at), std::string::npos) << last_on << "\n" << listing;
    caller.write(" ");
    ASSERT_TRUE(caller.read_until("Command Me: ")) << caller.received();
    caller.write("Q");
    ASSERT_TRUE(caller.read_until("See Ya!")) << caller.received();
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();

    // The log's first line names the version and the command line.
    std::string first = e2e::read_file(log);
    first = first.substr(0, first.find('\n'));
    // YYYY-MM-DD HH:MM:SS peerscope[PID]: message
    const std::string stamp = "0000-00-00 00:00:00";
    ASSERT_GT(first.size(), stamp.size()) << first;
    for (size_t i = 0; i < stamp.size(); ++i) {
        if (stamp[i] == '0') {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(first[i]))) << first;
        } else {
            EXPECT_EQ(first[i], stamp[i]) << first;
        }
    }
    size_t close = first.find("]: ");
    ASSERT_NE(close, std::string::npos) << first;
    std::string tag = first.substr(stamp.size(), close + 1 - stamp.size());
    EXPECT_EQ(tag, " peerscope[" + std::to_string(t.pid()) + "]") << first;
    EXPECT_EQ(first.substr(close + 3), "Peerscope " + VERSION + " starting: '" + door + "' 'door.cfg'");
}

// The fields of a package's control file.
std::map<std::string, std::string> control_fields(const std::string& deb) {
    std::map<std::string, std::string> r;
    std::stringstream text(must_run({"dpkg-deb", "-f", deb}).out);
    std::string key;
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line[0] == ' ') {
            r[key] += "\n" + line;
            continue;
        }
        size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        key = line.substr(0, colon);
        r[key] = line.substr(colon + 2);
    }
    return r;
}

// The shared libraries an ELF program names (its NEEDED entries).
std::vector<std::string> needed_libraries(const std::string& program) {
    std::vector<std::string> r;
    std::stringstream text(must_run({"readelf", "-d", program}).out);
    for (std::string line; std::getline(text, line);) {
        size_t open = line.find("(NEEDED)");
        if (open == std::string::npos) continue;
        size_t from = line.find('[', open);
        size_t to = line.rfind(']');
        if (from != std::string::npos && to != std::string::npos && to > from) r.push_back(line.substr(from + 1, to - from - 1));
    }
    return r;
}

// The installed Debian packages that hold a library of this name.
std::set<std::string> packages_holding(const std::string& soname) {
    std::set<std::string> r;
    std::stringstream text(e2e::run({"dpkg-query", "-S", "*/" + soname}).out);
    for (std::string line; std::getline(text, line);) {
        std::string owners = line.substr(0, line.find(": "));
        std::stringstream list(owners);
        for (std::string p; std::getline(list, p, ',');) {
            p.erase(0, p.find_first_not_of(' '));
            r.insert(p.substr(0, p.find(':')));
        }
    }
    return r;
}

std::string architecture() {
    std::string arch = must_run({"dpkg", "--print-architecture"}).out;
    return arch.substr(0, arch.find('\n'));
}

// This build's package, made by cpack into out; its path.
std::string make_package(const e2e::TempDir& out) {
    must_run({CPACK, "-G", "DEB", "--config", BUILD_DIR + "/CPackConfig.cmake", "-B", out.path});
    std::string deb = out.file("peerscope_" + VERSION + "_" + architecture() + ".deb");
    EXPECT_TRUE(fs::exists(deb)) << join(files_under(out.path));
    return deb;
}

TEST(Package, DebianPackageCarriesTheInstallWithItsLibrariesAsDepends) {
    e2e::TempDir out;
    std::string deb = make_package(out);
    ASSERT_TRUE(fs::exists(deb));
    std::string arch = architecture();

    // The files are those of an install under /usr, owned by root.
    std::set<std::string> files;
    std::stringstream listing(must_run({"dpkg-deb", "-c", deb}).out);
    for (std::string line; std::getline(listing, line);) {
        std::stringstream cols(line);
        std::string mode, owner, size, date, time, path;
        cols >> mode >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << line;
        EXPECT_EQ(path.rfind("./usr/", 0), 0u) << line;
        if (mode[0] == 'd') continue;
        EXPECT_EQ(mode[0], '-') << line;
        files.insert(path.substr(6));
        if (path.find("/bin/") != std::string::npos) {
            EXPECT_EQ(mode, "-rwxr-xr-x") << line;
        }
    }
    std::set<std::string> want = expected_files();
    EXPECT_EQ(files, want) << "packaged:\n" << join(files) << "expected:\n" << join(want);

    // Nothing runs at install or removal and nothing is kept as a conffile, so
    // removing the package removes every file it brought.
    std::stringstream control(must_run(e2e::sh("dpkg-deb --ctrl-tarfile " + e2e::quote(deb) + " | tar -t")).out);
    std::set<std::string> members;
    for (std::string m; std::getline(control, m);)
        if (m != "./") members.insert(m);
    EXPECT_EQ(members, (std::set<std::string>{"./control", "./md5sums"}));

    auto f = control_fields(deb);
    EXPECT_EQ(f["Package"], "peerscope");
    EXPECT_EQ(f["Version"], VERSION);
    EXPECT_EQ(f["Architecture"], arch);
    EXPECT_EQ(f["Description"].substr(0, f["Description"].find('\n')),
              "BBS door that finds the BBS's users by a part of their name");
    EXPECT_NE(f["Description"].find("\n Peerscope is a BBS door for Linux."), std::string::npos) << f["Description"];
    EXPECT_NE(f["Description"].find("(DOOR32.SYS, DOOR.SYS,"), std::string::npos) << f["Description"];
    // A name and an address, as Debian wants a Maintainer.
    EXPECT_NE(f["Maintainer"].find(" <"), std::string::npos) << f["Maintainer"];
    EXPECT_NE(f["Maintainer"].find("@"), std::string::npos) << f["Maintainer"];

    // Depends names a package for every library a packaged program is linked
    // with, ncurses with its version, and nothing a build needs.
    e2e::TempDir root;
    must_run({"dpkg-deb", "-x", deb, root.path});
    std::string depends = f["Depends"];
    EXPECT_NE(depends.find("libncursesw6 (>= "), std::string::npos) << depends;
    EXPECT_EQ(depends.find("-dev"), std::string::npos) << depends;
    std::set<std::string> named_packages;
    std::stringstream entries(depends);
    for (std::string e; std::getline(entries, e, ',');) {
        e.erase(0, e.find_first_not_of(' '));
        named_packages.insert(e.substr(0, e.find_first_of(" |")));
    }
    for (const std::string& program : installed_programs()) {
        for (const std::string& lib : needed_libraries(root.path + "/usr/bin/" + program)) {
            std::set<std::string> holders = packages_holding(lib);
            ASSERT_FALSE(holders.empty()) << lib;
            bool named = false;
            for (const std::string& p : holders) named = named || named_packages.count(p) > 0;
            EXPECT_TRUE(named) << program << " needs " << lib << " from " << *holders.begin()
                               << ", which Depends does not name: " << depends;
        }
    }

    // The packaged (stripped) door runs: a bad setting is refused as it should be.
    e2e::RunResult bad = e2e::run({root.path + "/usr/bin/peerscope", "door.cfg"}, {{"PEERSCOPE_VIDEO", "cga"}});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "peerscope: PEERSCOPE_VIDEO: 'cga' is not color or mono\n");
}

// Every file and member of the package is dated from the source date, so
// packages of the same source made on different days are the same bytes.
TEST(Package, FilesCarryTheSourceDateNotTheDayOfTheBuild) {
    e2e::TempDir out;
    std::string deb = make_package(out);
    ASSERT_TRUE(fs::exists(deb));
    // Both listings give times in the local time zone: here UTC.
    const std::map<std::string, std::string> in_utc = {{"TZ", "UTC"}};
    std::string stamp = utc(SOURCE_DATE, "%Y-%m-%d %H:%M");
    std::stringstream listing(must_run({"dpkg-deb", "-c", deb}, in_utc).out);
    int files = 0;
    for (std::string line; std::getline(listing, line); ++files) {
        std::stringstream cols(line);
        std::string mode, owner, size, date, time;
        cols >> mode >> owner >> size >> date >> time;
        EXPECT_EQ(date + " " + time, stamp) << line;
    }
    EXPECT_GT(files, 10);
    // The ar members: debian-binary, control and data, each with its time.
    std::stringstream members(must_run({"ar", "tv", deb}, in_utc).out);
    std::string month_day = utc(SOURCE_DATE, "%b %e %H:%M %Y");
    for (std::string line; std::getline(members, line);) EXPECT_NE(line.find(month_day), std::string::npos) << line;
    // A second package of the same build is the same bytes.
    e2e::TempDir again;
    std::string second = make_package(again);
    EXPECT_TRUE(e2e::read_file(deb) == e2e::read_file(second));
}

// The packaged programs carry the hardening of Debian's own builds: a
// position-independent program, relocations done at start-up (BIND_NOW) and
// made read-only (RELRO), the stack protector and the checked (fortified)
// string and memory functions, with the compiler's options that give them.
TEST(Package, ProgramsAreHardenedAsDebianBuildsThem) {
    if (!HARDENED) GTEST_SKIP() << "a build without the hardening (Debug, sanitizers, fuzzers or PEERSCOPE_HARDEN=OFF)";
    e2e::TempDir out;
    std::string deb = make_package(out);
    ASSERT_TRUE(fs::exists(deb));
    e2e::TempDir root;
    must_run({"dpkg-deb", "-x", deb, root.path});
    for (const std::string& program : installed_programs()) {
        SCOPED_TRACE(program);
        std::string file = root.path + "/usr/bin/" + program;
        EXPECT_NE(must_run({"readelf", "-h", "-W", file}).out.find("DYN (Position-Independent Executable file)"),
                  std::string::npos);
        std::string dynamic = must_run({"readelf", "-d", "-W", file}).out;
        EXPECT_NE(dynamic.find("(FLAGS_1)            Flags: NOW PIE"), std::string::npos) << dynamic;
        EXPECT_NE(must_run({"readelf", "-l", "-W", file}).out.find("GNU_RELRO"), std::string::npos);
        std::string symbols = must_run({"readelf", "--dyn-syms", "-W", file}).out;
        EXPECT_NE(symbols.find(" __stack_chk_fail@"), std::string::npos);
        EXPECT_NE(symbols.find("_chk@"), std::string::npos) << "no fortified function";
    }
    // The options are those the compiler was given: each object's producer in
    // the build's debugging information (the packaged programs are stripped).
    std::string producers = must_run({"readelf", "--debug-dump=info", PEERSCOPE_BIN}, {}, 300000).out;
    for (const char* flag : {"-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection",
                             "-fPIE"})
        EXPECT_NE(producers.find(flag), std::string::npos) << flag;
}

// lintian, Debian's package checker, at its most particular, finds nothing at
// error or warning level in the package.
TEST(Package, LintianFindsNoErrorOrWarning) {
    if (e2e::run(e2e::sh("command -v lintian")).status != 0) GTEST_SKIP() << "lintian is not installed";
    e2e::TempDir out;
    std::string deb = make_package(out);
    ASSERT_TRUE(fs::exists(deb));
    e2e::RunResult r = e2e::run({"lintian", "--pedantic", "--display-experimental", "--info", deb}, {}, "", 300000);
    std::stringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
