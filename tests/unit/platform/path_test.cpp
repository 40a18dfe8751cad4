// DOS paths on the host: drives, separators, case, relative paths, errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/services/dos.h"
#include "platform/services/dosfile.h"
#include "platform/services/dospath.h"
#include "platform/fake/fake_pc.h"
#include "platform/machine/machine.h"
#include "tests/support/temp_dir.h"

namespace {

class Paths : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        tmp.dir("Work/Sub");
        tmp.dir("other");
        tmp.write("Work/Sub/File.TXT", "hello\r\n");
        tmp.write("Work/top.cfg", "x\r\n");
        tmp.write("readonly.dat", std::string(256, 'r'), 0444);
        fake::map_drive('D', tmp.root());
    }
    // Resolve a DOS path; the host path comes back relative to the drive's root.
    uint16_t resolve(const std::string& dos, std::string& rel) {
        std::string host;
        uint16_t err = dospath_resolve(dos.data(), dos.size(), host);
        rel = host.compare(0, tmp.root().size(), tmp.root()) == 0 ? host.substr(tmp.root().size()) : host;
        return err;
    }
    TempDir tmp;
};

TEST_F(Paths, AbsolutePaths) {
    struct {
        const char* dos;
        uint16_t err;
        const char* host;  // under the drive's root; "" when not checked
    } cases[] = {
        {"D:\\Work\\Sub\\File.TXT", 0, "/Work/Sub/File.TXT"},
        {"D:\\WORK\\SUB\\FILE.TXT", 0, "/Work/Sub/File.TXT"},
        {"d:/work/sub/file.txt", 0, "/Work/Sub/File.TXT"},
        {"D:\\Work/Sub\\file.TXT", 0, "/Work/Sub/File.TXT"},
        {"D:\\WORK\\.\\..\\WORK\\SUB\\FILE.TXT", 0, "/Work/Sub/File.TXT"},
        {"D:\\..\\..\\WORK\\SUB\\FILE.TXT", 0, "/Work/Sub/File.TXT"},  // the root's parent is the root
        {"D:\\\\WORK\\\\SUB\\FILE.TXT", 0, "/Work/Sub/File.TXT"},
        {"D:\\WORK\\NOPE.TXT", DOS_FILE_NOT_FOUND, "/Work/NOPE.TXT"},
        {"D:\\NODIR\\FILE.TXT", DOS_PATH_NOT_FOUND, ""},
        {"D:\\WORK\\TOP.CFG\\FILE.TXT", DOS_PATH_NOT_FOUND, ""},  // a file is no directory
        {"E:\\FILE.TXT", DOS_PATH_NOT_FOUND, ""},                  // no such drive
        {"1:\\FILE.TXT", DOS_PATH_NOT_FOUND, ""},
    };
    for (const auto& c : cases) {
        std::string rel;
        EXPECT_EQ(resolve(c.dos, rel), c.err) << c.dos;
        if (*c.host) {
            EXPECT_EQ(rel, c.host) << c.dos;
        }
    }
}

TEST_F(Paths, RelativePathsStartAtTheDriveCurrentDirectory) {
    ASSERT_EQ(dos_chdir(ss_make("D:\\WORK")), 0);
    struct {
        const char* dos;
        uint16_t err;
        const char* host;
    } cases[] = {
        {"SUB\\FILE.TXT", 0, "/Work/Sub/File.TXT"},
        {"top.cfg", 0, "/Work/top.cfg"},
        {"..\\work\\top.cfg", 0, "/Work/top.cfg"},
        {"D:SUB\\FILE.TXT", 0, "/Work/Sub/File.TXT"},  // drive-relative
        {"\\Work\\top.cfg", 0, "/Work/top.cfg"},       // root of the current drive
        {"SUB\\NOPE\\X", DOS_PATH_NOT_FOUND, ""},
    };
    for (const auto& c : cases) {
        std::string rel;
        EXPECT_EQ(resolve(c.dos, rel), c.err) << c.dos;
        if (*c.host) {
            EXPECT_EQ(rel, c.host) << c.dos;
        }
    }
}

TEST_F(Paths, PathsAreCutTo79Characters) {
    std::string p = "D:\\\\";
    for (int i = 0; i < 29; ++i) p += ".\\";
    p += "WORK\\SUB\\FILE.TXT";
    ASSERT_EQ(p.size(), 79u);
    std::string rel;
    EXPECT_EQ(resolve(p + "XYZ", rel), 0);
    EXPECT_EQ(rel, "/Work/Sub/File.TXT");
    TextFile f;
    EXPECT_EQ(txt_open(f, ss_make((p + "XYZ").c_str())), 0);
    txt_close(f);
}

TEST_F(Paths, OpenErrors) {
    struct {
        const char* dos;
        uint16_t err;
    } cases[] = {
        {"D:\\WORK\\SUB\\FILE.TXT", 0},
        {"D:\\WORK\\MISSING.TXT", DOS_FILE_NOT_FOUND},
        {"D:\\MISSING\\FILE.TXT", DOS_PATH_NOT_FOUND},
        {"D:\\WORK", DOS_ACCESS_DENIED},  // a directory is not a file
        {"Q:\\FILE.TXT", DOS_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        TextFile f;
        EXPECT_EQ(txt_open(f, ss_make(c.dos)), c.err) << c.dos;
        if (c.err == 0) {
            EXPECT_EQ(txt_close(f), 0);
        }
        RecordFile r;
        EXPECT_EQ(rec_open(r, ss_make(c.dos), 256, FileMode::read_only), c.err) << c.dos;
        if (c.err == 0) {
            EXPECT_EQ(rec_close(r), 0);
        }
    }
}

TEST_F(Paths, AReadOnlyFileCannotBeOpenedForWritingEvenByRoot) {
    RecordFile r;
    EXPECT_EQ(rec_open(r, ss_make("D:\\READONLY.DAT"), 256, FileMode::read_write), DOS_ACCESS_DENIED);
    EXPECT_EQ(r.fd, -1);
    EXPECT_EQ(rec_open(r, ss_make("D:\\READONLY.DAT"), 256, FileMode::read_only), 0);
    uint8_t buf[256];
    EXPECT_EQ(rec_read(r, buf), 0);
    EXPECT_EQ(buf[0], 'r');
    EXPECT_EQ(rec_close(r), 0);
    TextFile t;
    EXPECT_EQ(txt_open(t, ss_make("D:\\readonly.dat")), 0);  // reading is fine
    txt_close(t);
}

TEST_F(Paths, ChangeDirectoryAndReadItBack) {
    EXPECT_EQ(dos_chdir(ss_make("d:\\work\\sub")), 0);
    EXPECT_EQ(dos_get_drive(), 3);
    EXPECT_TRUE(ss_equal(dos_get_dir(0), "D:\\Work\\Sub"));  // the host's spelling
    EXPECT_TRUE(ss_equal(dos_get_dir(4), "D:\\Work\\Sub"));
    EXPECT_EQ(dos_chdir(ss_make("..")), 0);
    EXPECT_TRUE(ss_equal(dos_get_dir(0), "D:\\Work"));
    EXPECT_EQ(dos_chdir(ss_make("D:\\GONE")), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(dos_chdir(ss_make("D:\\WORK\\TOP.CFG")), DOS_PATH_NOT_FOUND);
    EXPECT_TRUE(ss_equal(dos_get_dir(0), "D:\\Work"));
    EXPECT_EQ(dos_chdir(ss_make("\\")), 0);
    EXPECT_TRUE(ss_equal(dos_get_dir(0), "D:\\"));
}

TEST_F(Paths, SelectingADriveKeepsEachDrivesDirectory) {
    fake::map_drive('E', tmp.at("other"));
    ASSERT_EQ(dos_chdir(ss_make("D:\\WORK")), 0);
    ASSERT_EQ(dos_chdir(ss_make("E:\\")), 0);
    EXPECT_EQ(dos_get_drive(), 4);
    EXPECT_TRUE(ss_equal(dos_get_dir(4), "D:\\Work"));
    dos_set_drive(3);
    EXPECT_TRUE(ss_equal(dos_get_dir(0), "D:\\Work"));
    dos_set_drive(20);  // a drive with nothing behind it is not selected
    EXPECT_EQ(dos_get_drive(), 3);
    EXPECT_TRUE(ss_equal(dos_get_dir(21), "U:\\"));
}

// The current drive stays C: while C: holds the directory, even when another
// drive's root lies closer to it; Linux absolute paths then still name the
// host's files. Another drive becomes current only where C: does not reach.
TEST_F(Paths, CurrentDirectoryFromTheHost) {
    const std::string sub = tmp.at("Work/Sub");
    EXPECT_TRUE(dos_set_cwd_from_host(sub.c_str()));  // C: is "/", D: the temporary root
    EXPECT_EQ(dos_get_drive(), 2);
    std::string dos_sub = sub.substr(1);
    for (char& c : dos_sub)
        if (c == '/') c = '\\';
    EXPECT_TRUE(ss_equal(dos_get_dir(0), ("C:\\" + dos_sub).c_str()));
    TextFile f;
    EXPECT_EQ(txt_open(f, ss_make(tmp.at("Work/top.cfg").c_str())), 0);  // a Linux absolute path
    txt_close(f);
    EXPECT_EQ(txt_open(f, ss_make("File.TXT")), 0);                      // a name in the current directory
    txt_close(f);
    EXPECT_EQ(txt_open(f, ss_make("D:\\WORK\\TOP.CFG")), 0);            // and the drive letter beside them
    txt_close(f);

    fake::map_drive('C', tmp.at("Work"));
    EXPECT_TRUE(dos_set_cwd_from_host(sub.c_str()));
    EXPECT_TRUE(ss_equal(dos_get_dir(0), "C:\\Sub"));
    EXPECT_TRUE(dos_set_cwd_from_host(tmp.at("other").c_str()));  // beyond C:: the drive that holds it
    EXPECT_TRUE(ss_equal(dos_get_dir(0), "D:\\other"));
    fake::map_drive('D', "");
    EXPECT_FALSE(dos_set_cwd_from_host(tmp.at("other").c_str()));
    EXPECT_TRUE(ss_equal(dos_get_dir(0), "C:\\"));
}

TEST_F(Paths, BareNamesAreFoundInTheHostsCurrentDirectory) {
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(tmp.at("Work").c_str()), 0);
    fake::reset();  // C: is "/", the current directory the host's
    TextFile f;
    EXPECT_EQ(txt_open(f, ss_make("TOP.CFG")), 0);
    ShortString line;
    txt_read_line(f, line);
    EXPECT_TRUE(ss_equal(line, "x"));
    txt_close(f);
    ASSERT_EQ(::chdir(old), 0);
}

}  // namespace
