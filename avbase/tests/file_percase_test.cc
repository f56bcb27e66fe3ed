// The file layer against real files in a temporary LANTREL_HOME.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "avbase/common/xpfile.h"
#include "avbase/common/xplog.h"
#include "avbase/tests/test_support.h"
#include "platform/Paths.h"

namespace morvane::av {
namespace {

namespace fs = std::filesystem;
using avbase_test::LogCapture;
using xp::io::CFile;

// Gives each case a fresh temporary folder as LANTREL_HOME and sends the log to LogCapture, so
// that cases can check which message a refused call left behind.
class XpFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lantrel-xpfile-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    home_ = tmpl;
    ::setenv("LANTREL_HOME", home_.c_str(), 1);
    ASSERT_EQ(xplog_set_sink(&LogCapture::sink), 0);
  }
  void TearDown() override {
    ::unsetenv("LANTREL_HOME");
    // Resets the process-wide switch even when a case stopped early, so it cannot affect the next
    // one.
    xpfile_report_unknown_types_for_testing(false);
    fs::remove_all(home_);
  }
  std::string path(const std::string& rel) const { return home_ + "/" + rel; }
  void put(const std::string& rel, const std::string& bytes) const {
    fs::create_directories(fs::path(path(rel)).parent_path());
    // The temporary stream is destroyed at the end of this statement, which closes the file, so
    // the bytes are there for the next reader.
    std::ofstream(path(rel), std::ios::binary) << bytes;
  }
  std::string home_;
};

// Turns the results into std::string so that whole lists can be compared and printed on failure.
std::vector<std::string> texts(const std::vector<xp::strutf8>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.emplace_back(s.c_str());
  return out;
}

TEST_F(XpFileTest, OpenTwiceKeepsTheFirstStreamAndClosedFilesRefuse) {
  CFile f;
  // On a file never opened, calls that return a number give -1 and the others give false. None of
  // them may touch the missing stream, and the null buffer passed to Read is not reached either.
  EXPECT_EQ(f.GetSize(), -1);
  EXPECT_EQ(f.Read(nullptr, 1), -1);
  EXPECT_EQ(f.Tell(), -1);
  EXPECT_FALSE(f.Seek(0, CFile::begin));
  EXPECT_FALSE(f.SetLength(0));
  EXPECT_FALSE(f.Flush());
  EXPECT_TRUE(LogCapture::instance().contains("illegal operating!"));
  EXPECT_FALSE(f.Open(static_cast<const char*>(nullptr), "wb"));
  EXPECT_TRUE(LogCapture::instance().contains("illegal agurment!"));
  EXPECT_FALSE(f.Open(path("missing/x").c_str(), "rb"));
  EXPECT_TRUE(LogCapture::instance().contains("failed to open file["));

  ASSERT_TRUE(f.Open(path("a.bin").c_str(), "wb+"));
  // The refusal has to come before the path is touched: "wb" would create or empty b.bin, and the
  // check below shows that it does not exist.
  EXPECT_FALSE(f.Open(path("b.bin").c_str(), "wb"));
  EXPECT_FALSE(f.Open(u"/tmp/other", "wb"));
  EXPECT_TRUE(LogCapture::instance().contains("CFile object is under used!"));
  EXPECT_FALSE(fs::exists(path("b.bin")));
  EXPECT_EQ(f.Write("hello world", 11), 11);
  EXPECT_EQ(f.GetSize(), 11);
  EXPECT_EQ(f.Tell(), 11);  // GetSize restores the position
  // Offset 6 of the 11 bytes leaves "world", so a read of 16 returns 5, a short count and not an
  // error. The zeroed buffer supplies the terminator.
  ASSERT_TRUE(f.Seek(6, CFile::begin));
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "world");
  // Five back from the end is offset 6 again. ReadString appends to what the string already holds,
  // so "<" plus three bytes gives "<wor".
  ASSERT_TRUE(f.Seek(-5, CFile::end));
  xp::strutf8 s("<");
  EXPECT_EQ(f.ReadString(&s, 3), 3);
  EXPECT_STREQ(s.c_str(), "<wor");
  EXPECT_TRUE(f.SetLength(4));
  EXPECT_EQ(f.GetSize(), 4);
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(xpfile_size(path("a.bin").c_str()), 4);
  // A missing file has size 0 here, the same as an empty one, while GetSize on a closed CFile
  // gives -1.
  EXPECT_EQ(xpfile_size(path("none").c_str()), 0);

  // Attach and Detach hand the stream over without closing it.
  std::FILE* raw = std::fopen(path("a.bin").c_str(), "rb");
  ASSERT_NE(raw, nullptr);
  f.Attach(raw);
  EXPECT_EQ(f.GetSize(), 4);
  // After Detach the stream belongs to the caller again, which is why the test closes it itself.
  EXPECT_EQ(f.Detach(), raw);
  EXPECT_FALSE(f.IsOpen());
  std::fclose(raw);
}

TEST_F(XpFileTest, PathsAreStoredWithSlashesAndCutAtTheLastSeparator) {
  fs::create_directories(path("d"));
  CFile f;
  std::string given = path("d") + "\\name.txt";  // a backslash is a name byte here
  ASSERT_TRUE(f.Open(given.c_str(), "wb"));
  EXPECT_STREQ(xp::strutf8(f.GetPath()).c_str(), (path("d") + "/name.txt").c_str());
  EXPECT_STREQ(f.GetDirectory().c_str(), path("d").c_str());

  // Both separators count, and the directory keeps the ones it had. With no separator, or just a
  // leading one as in "/root", the directory is the whole path and not an empty string. A trailing
  // slash gives an empty name.
  struct Row {
    const char* path;
    const char* dir;
    const char* name;
  } rows[] = {
      {"a/b/c.txt", "a/b", "c.txt"}, {"a\\b\\c", "a\\b", "c"}, {"c.txt", "c.txt", "c.txt"},
      {"/root", "/root", "root"},    {"a/", "a", ""},
  };
  for (const auto& r : rows) {
    EXPECT_STREQ(xpfile_dir_of(r.path).c_str(), r.dir) << r.path;
    EXPECT_STREQ(xpfile_name_of(r.path), r.name) << r.path;
  }
}

TEST_F(XpFileTest, SetLengthToTheCurrentSizeLeavesTheFileUntouched) {
  put("s.bin", "12345");
  // Sets the file's times far in the past, so any later change to its contents would show up as a
  // new modification time.
  struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("s.bin").c_str(), old, 0), 0);
  CFile f;
  ASSERT_TRUE(f.Open(path("s.bin").c_str(), "rb+"));
  EXPECT_TRUE(f.SetLength(5));
  f.Close();
  struct stat st {};
  ASSERT_EQ(xpfile_stat(path("s.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000);
  EXPECT_EQ(st.st_size, 5);
}

TEST_F(XpFileTest, CreateDirMakesParentsFromTheTopAndRefusesAnExistingPath) {
  // None of the three levels exists yet, and the trailing slash must not count as a fourth,
  // nameless one.
  std::string deep = path("p/q/r/");
  EXPECT_TRUE(xpfile_create_dir(deep.c_str()));
  EXPECT_TRUE(fs::is_directory(path("p/q/r")));
  EXPECT_TRUE(xpfile_dir_exists(path("p/q").c_str()));
  // An existing folder is a failure, not a quiet success. Callers that just want the folder to be
  // there must check first.
  EXPECT_FALSE(xpfile_create_dir(path("p/q/r").c_str()));
  EXPECT_TRUE(LogCapture::instance().contains("is aready existed!"));
  EXPECT_FALSE(xpfile_create_dir(static_cast<const char16_t*>(nullptr)));
  EXPECT_FALSE(xpfile_create_dir(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(xpfile_dir_exists(path("none").c_str()));
  EXPECT_TRUE(LogCapture::instance().contains("opendir fail. sPath:"));
  xp::strutf16 wide(path("w/x").c_str());
  EXPECT_TRUE(xpfile_create_dir(wide.data()));
  EXPECT_TRUE(xpfile_exists(wide.data()));
}

// Only a definite "no such file" counts as missing. A true result therefore does not promise that
// the path can be opened.
TEST_F(XpFileTest, ExistsCountsEveryErrorButMissing) {
  put("f", "x");
  EXPECT_TRUE(xpfile_exists(path("f").c_str()));
  EXPECT_FALSE(xpfile_exists(path("g").c_str()));
  // Not ENOENT but ENOTDIR: reported as existing.
  EXPECT_TRUE(xpfile_exists(path("f/x").c_str()));
  // Root passes permission checks, so the locked folder would prove nothing there and this part is
  // skipped.
  if (::geteuid() != 0) {
    fs::create_directories(path("locked"));
    ::chmod(path("locked").c_str(), 0600);
    // Mode 0600 lacks the search bit, so looking up a name inside fails with a permission error.
    // The file x was never made, yet it is reported as existing.
    EXPECT_TRUE(xpfile_exists(path("locked/x").c_str()));
    ::chmod(path("locked").c_str(), 0700);
  }
}

TEST_F(XpFileTest, RenameRemoveAndCopy) {
  put("a", std::string(1200000, 'z'));
  EXPECT_TRUE(xpfile_copy(path("a").c_str(), path("b").c_str()));
  EXPECT_EQ(xpfile_size(path("b").c_str()), 1200000);
  EXPECT_FALSE(xpfile_copy(path("none").c_str(), path("c").c_str()));
  // A copy whose source cannot be opened must not leave an empty target behind.
  EXPECT_FALSE(fs::exists(path("c")));
  // The UTF-16 form renames its second path to its first.
  xp::strutf16 to(path("c").c_str());
  xp::strutf16 from(path("b").c_str());
  // The new name goes first here and the old one second, the reverse of the char form used below.
  // Swapping the arguments would try to rename a file that does not exist.
  EXPECT_TRUE(xpfile_rename(to.data(), from.data()));
  EXPECT_TRUE(fs::exists(path("c")));
  EXPECT_FALSE(fs::exists(path("b")));
  EXPECT_TRUE(xpfile_rename(path("c").c_str(), path("d").c_str()));
  EXPECT_TRUE(xpfile_remove(path("d").c_str()));
  // The first call already removed the file, so removing it again reports failure.
  EXPECT_FALSE(xpfile_remove(path("d").c_str()));
}

// A tree with files, folders, hidden names, a socket and a FIFO.
class XpFileListTest : public XpFileTest {
 protected:
  void SetUp() override {
    XpFileTest::SetUp();
    put("t/b.txt", "b");
    put("t/a.txt", "a");
    put("t/.hidden", "h");
    put("t/sub/c.txt", "c");
    put("t/sub/deeper/d.txt", "d");
    put("t/.hdir/e.txt", "e");
    ASSERT_EQ(::mkfifo(path("t/fifo").c_str(), 0600), 0);
    // Binding a Unix socket creates the entry t/sock in the file system, and it stays there after
    // the descriptor is closed.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = path("t/sock");
    // sun_path is a small fixed array. The strict comparison leaves room for the zero that the
    // copy below includes.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
    // Points back into the same tree. A walk that followed it would list the contents of sub a
    // second time under link.
    fs::create_symlink(path("t/sub"), path("t/link"));
  }
  // Every listing starts at t, and a false return is recorded as a failure before the entries are
  // compared.
  std::vector<std::string> list(std::uint32_t depth, std::uint32_t flags) {
    std::vector<xp::strutf8> out;
    EXPECT_TRUE(xpfile_list_dir(path("t").c_str(), &out, depth, flags));
    return texts(out);
  }
};

TEST_F(XpFileListTest, FlagsAndDepthSelectSortedEntries) {
  std::string t = path("t");
  // Depth 1 means the entries directly in t. The name .hidden is left out because kListHidden is
  // not set.
  EXPECT_EQ(list(1, kListFiles), (std::vector<std::string>{t + "/a.txt", t + "/b.txt"}));
  // Depth 0 means no limit, so sub/deeper is reached as well.
  EXPECT_EQ(list(0, kListDirs), (std::vector<std::string>{t + "/sub", t + "/sub/deeper"}));
  // A hidden folder is not listed, but the walk still descends into it.
  EXPECT_EQ(list(2, kListFiles | kListDirs),
            (std::vector<std::string>{t + "/.hdir/e.txt", t + "/a.txt", t + "/b.txt", t + "/sub",
                                      t + "/sub/c.txt", t + "/sub/deeper"}));
  EXPECT_EQ(list(1, kListFiles | kListDirs | kListHidden),
            (std::vector<std::string>{t + "/.hdir", t + "/.hidden", t + "/a.txt", t + "/b.txt",
                                      t + "/sub"}));
  // No socket, FIFO or link is ever taken for a directory or a file.
  for (const auto& e : list(0, kListFiles | kListDirs | kListHidden)) {
    EXPECT_EQ(e.find("/sock"), std::string::npos) << e;
    EXPECT_EQ(e.find("/fifo"), std::string::npos) << e;
    EXPECT_EQ(e.find("/link"), std::string::npos) << e;
  }
  std::vector<xp::strutf8> out;
  EXPECT_FALSE(xpfile_list_dir("", &out, 0, kListFiles));
  EXPECT_FALSE(xpfile_list_dir(path("none").c_str(), &out, 0, kListFiles));
}

// Takes each listing twice, with the switch off and then on, and expects the same entries. Seven
// flag values and three depths make 21 pairs.
TEST_F(XpFileListTest, UnknownEntryTypesListTheSame) {
  for (std::uint32_t flags = 1; flags < 8; ++flags) {
    for (std::uint32_t depth : {0u, 1u, 2u}) {
      std::vector<std::string> known = list(depth, flags);
      xpfile_report_unknown_types_for_testing(true);
      // A mismatch is recorded without leaving the loop, so the reset on the next line is always
      // reached and the next known list is taken normally.
      EXPECT_EQ(list(depth, flags), known) << "flags " << flags << " depth " << depth;
      xpfile_report_unknown_types_for_testing(false);
    }
  }
}

TEST_F(XpFileTest, FolderHolderSpaceAndOwnFolders) {
  fs::create_directories(path("dir"));
  xpfile_folder folder;
  EXPECT_TRUE(xpfile_open_folder(&folder, path("dir").c_str(), "r"));
  EXPECT_NE(folder.stream, nullptr);
  // A holder that already has a stream refuses a second folder, so the first stream is not
  // overwritten.
  EXPECT_FALSE(xpfile_open_folder(&folder, path("dir").c_str(), "r"));
  xpfile_folder other;
  EXPECT_FALSE(xpfile_open_folder(&other, path("none").c_str(), "r"));
  EXPECT_TRUE(LogCapture::instance().contains("failed to open folder ["));

  std::uint64_t freeBytes = 0;
  // Two results come from one call: the return value, where 0 stands for failure, and the free
  // bytes through the pointer.
  EXPECT_GT(xpfile_fs_space(home_.c_str(), &freeBytes), 0u);
  EXPECT_GT(freeBytes, 0u);
  EXPECT_EQ(xpfile_fs_space(nullptr, &freeBytes), 0u);
  EXPECT_TRUE(LogCapture::instance().contains("fsinfo illegal argument!"));

  const char* app = xpfile_app_dir();
  ASSERT_NE(app, nullptr);
  std::string appDir(app);
  EXPECT_EQ(appDir.back(), '/');
  EXPECT_TRUE(fs::is_directory(appDir));
  const char* docs = xpfile_documents_dir();
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(std::string(docs), platform::Paths::dataDir() + "/");
}

}  // namespace
}  // namespace morvane::av
