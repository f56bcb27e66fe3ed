/*
 * Wraps stdio streams, path text and POSIX directory calls behind functions that report failure by
 * their result. CFile and the folder holder both open through openStream, which refuses a holder
 * already in use and stores the path as slash-separated UTF-16. UTF-16 path overloads convert to
 * UTF-8 and hand over to the narrow forms. Listing recurses in listInto and is sorted by its
 * caller. State shared between calls is a test switch and two folder texts built on first use.
 */
#include "avbase/common/xpfile.h"

#include <dirent.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "avbase/common/xplog.h"
#include "platform/Paths.h"

namespace morvane::av {
namespace {

constexpr const char* kFileTag = "xpfile";
constexpr std::int64_t kMaxStdioPiece = 0x7FFFFFFF;
std::atomic<bool> gUnknownTypesForTesting{false};

xp::strutf16 slashedPath(const char* path) {
  xp::strutf16 p(path);
  for (std::uint32_t i = 0; i < p.length(); ++i) {
    if (p.data()[i] == u'\\') p.data()[i] = u'/';
  }
  return p;
}

// Index of the last slash or backslash, or -1.
int lastSeparator(const char* path) {
  // A byte scan suits UTF-8, because the bytes of a multi-byte character never equal a slash or
  // backslash.
  int last = -1;
  for (int i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/' || path[i] == '\\') last = i;
  }
  return last;
}

// "/data/x.bin" has its last separator at index 5 and gives "/data"; "/x.bin" has it at 0 and
// comes back whole.
xp::strutf8 dirOfText(const char* path) {
  int sep = lastSeparator(path);
  if (sep <= 0) return xp::strutf8(path);
  return xp::strutf8(path, static_cast<std::uint32_t>(sep));
}

// Requires *stream to be null, so an open stream is not overwritten and leaked. The stored path
// changes after a successful fopen, so a failed one keeps the earlier path. failText must hold one
// %s, for the path.
bool openStream(std::FILE** stream, xp::strutf16* storedPath, const char* path, const char* mode,
                const char* failText) {
  if (path == nullptr || mode == nullptr) {
    XPLOG(1, kFileTag, "illegal agurment!");
    return false;
  }
  if (*stream != nullptr) {
    XPLOG(2, kFileTag, "CFile object is under used!");
    return false;
  }
  *stream = std::fopen(path, mode);
  if (*stream == nullptr) {
    XPLOG(4, kFileTag, failText, path);
    return false;
  }
  *storedPath = slashedPath(path);
  return true;
}

// dirent type of `full`, asking the file system when the entry does not say.
unsigned char entryType(const dirent* e, const std::string& full) {
  unsigned char type =
      gUnknownTypesForTesting.load() ? static_cast<unsigned char>(DT_UNKNOWN) : e->d_type;
  if (type != DT_UNKNOWN) return type;
  struct stat st {};
  // lstat describes a link itself, so a symbolic link stays DT_UNKNOWN here and the walk cannot
  // run into a cycle through it.
  if (::lstat(full.c_str(), &st) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  return DT_UNKNOWN;
}

bool listInto(const std::string& dir, std::vector<xp::strutf8>* out, std::uint32_t depth,
              std::uint32_t depthLimit, std::uint32_t flags) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    XPLOG(1, kFileTag, "opendir fail. sPath:%s, errno:%d", dir.c_str(), errno);
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    bool visible = name[0] != '.' || (flags & kListHidden) != 0;
    std::string full = dir + "/" + name;
    unsigned char type = entryType(e, full);
    if (type == DT_DIR) {
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if ((flags & kListDirs) != 0 && visible) out->emplace_back(full.c_str());
      // Descends whether or not the directory was collected, so visible files inside a hidden
      // folder are listed even without kListHidden. A limit of 1 stops at the top directory, 2
      // reads one level more. The result is ignored: a subfolder that cannot be opened is logged
      // and the walk goes on.
      if (depth + 1 != depthLimit) listInto(full, out, depth + 1, depthLimit, flags);
    } else if (type == DT_REG) {
      if ((flags & kListFiles) != 0 && visible) out->emplace_back(full.c_str());
    } else {
      XPLOG(2, kFileTag, "ignore file:%s, type:%d", name, static_cast<int>(e->d_type));
    }
  }
  ::closedir(d);
  return true;
}

}  // namespace

namespace xp::io {

CFile::~CFile() { Close(); }

bool CFile::Open(const char* path, const char* mode) {
  return openStream(&m_file, &m_path, path, mode, "failed to open file[%s]!");
}

bool CFile::Open(const char16_t* path, const char* mode) {
  if (m_file != nullptr) {
    XPLOG(2, kFileTag, "CFile object is under used!");
    return false;
  }
  if (path == nullptr) return Open(static_cast<const char*>(nullptr), mode);
  xp::strutf8 p(path);
  return Open(p.c_str(), mode);
}

// Does nothing on a closed file, so the destructor and Attach can call it in any state. m_path is
// kept.
void CFile::Close() {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
}

// The object now owns the stream and will fclose it; m_path still names the last path opened.
void CFile::Attach(std::FILE* file) {
  Close();
  m_file = file;
}

std::FILE* CFile::Detach() {
  std::FILE* f = m_file;
  m_file = nullptr;
  return f;
}

// Returns from the calling method before m_file is used, with a value that fits its return type.
// The do/while makes it a single statement.
#define XPFILE_REQUIRE_OPEN(failValue)          \
  do {                                          \
    if (m_file == nullptr) {                    \
      XPLOG(1, kFileTag, "illegal operating!"); \
      return failValue;                         \
    }                                           \
  } while (0)

// Measures by seeking to the end and back, so the caller's position is kept. The seek also writes
// out buffered data, so bytes just written count.
std::int64_t CFile::GetSize() {
  XPFILE_REQUIRE_OPEN(-1);
  off_t pos = ::ftello(m_file);
  if (pos < 0 || ::fseeko(m_file, 0, SEEK_END) != 0) return -1;
  off_t size = ::ftello(m_file);
  if (::fseeko(m_file, pos, SEEK_SET) != 0 || size < 0) return -1;
  return size;
}

std::int64_t CFile::Read(void* buffer, std::int64_t len) {
  XPFILE_REQUIRE_OPEN(-1);
  if (buffer == nullptr || len <= 0) return 0;
  std::int64_t done = 0;
  // A short fread does not end the loop, a count of zero does. A request for 3,000,000,000 bytes
  // asks for 2,147,483,647 first and, if those arrive, 852,516,353 next.
  while (done < len) {
    std::size_t piece = static_cast<std::size_t>(std::min(len - done, kMaxStdioPiece));
    std::size_t n = std::fread(static_cast<char*>(buffer) + done, 1, piece, m_file);
    if (n == 0) break;
    done += static_cast<std::int64_t>(n);
  }
  return done;
}

std::int64_t CFile::Write(const void* buffer, std::int64_t len) {
  XPFILE_REQUIRE_OPEN(-1);
  if (buffer == nullptr || len <= 0) return 0;
  std::int64_t done = 0;
  while (done < len) {
    std::size_t piece = static_cast<std::size_t>(std::min(len - done, kMaxStdioPiece));
    std::size_t n = std::fwrite(static_cast<const char*>(buffer) + done, 1, piece, m_file);
    if (n == 0) break;
    done += static_cast<std::int64_t>(n);
  }
  return done;
}

std::int64_t CFile::ReadString(xp::strutf8* out, std::int64_t len) {
  XPFILE_REQUIRE_OPEN(-1);
  if (out == nullptr || len <= 0) return 0;
  char piece[1024];
  std::int64_t done = 0;
  while (done < len) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(len - done, 1024));
    std::size_t n = std::fread(piece, 1, want, m_file);
    if (n == 0) break;
    out->append(piece, static_cast<std::uint32_t>(n));
    done += static_cast<std::int64_t>(n);
  }
  return done;
}

bool CFile::Seek(std::int64_t offset, int origin) {
  XPFILE_REQUIRE_OPEN(false);
  return ::fseeko(m_file, static_cast<off_t>(offset), origin) == 0;
}

std::int64_t CFile::Tell() {
  XPFILE_REQUIRE_OPEN(-1);
  return ::ftello(m_file);
}

bool CFile::SetLength(std::int64_t len) {
  XPFILE_REQUIRE_OPEN(false);
  if (len < 0) return false;
  if (GetSize() == len) return true;
  // Buffered bytes must reach the file before the cut, since written later they could extend it
  // again. The stream position is not moved and may lie past the new end.
  std::fflush(m_file);
  return ::ftruncate(::fileno(m_file), static_cast<off_t>(len)) == 0;
}

bool CFile::Flush() {
  XPFILE_REQUIRE_OPEN(false);
  return std::fflush(m_file) == 0;
}

#undef XPFILE_REQUIRE_OPEN

xp::strutf8 CFile::GetDirectory() const {
  xp::strutf8 p(m_path);
  return dirOfText(p.c_str());
}

}  // namespace xp::io

xpfile_folder::~xpfile_folder() {
  if (stream != nullptr) std::fclose(stream);
}

bool xpfile_exists(const char* path) {
  if (path == nullptr) return false;
  // Failures other than ENOENT count as existing: a path behind a folder without search permission
  // gives EACCES and answers true. True does not mean the path can be opened.
  return ::access(path, F_OK) == 0 || errno != ENOENT;
}

bool xpfile_exists(const char16_t* path) {
  if (path == nullptr) return false;
  xp::strutf8 p(path);
  return xpfile_exists(p.c_str());
}

bool xpfile_rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return false;
  return std::rename(from, to) == 0;
}

// Takes its arguments in the opposite order to the narrow form, so the call below swaps them.
bool xpfile_rename(const char16_t* to, const char16_t* from) {
  if (from == nullptr || to == nullptr) return false;
  xp::strutf8 f(from);
  xp::strutf8 t(to);
  return xpfile_rename(f.c_str(), t.c_str());
}

bool xpfile_remove(const char* path) { return path != nullptr && std::remove(path) == 0; }

bool xpfile_remove(const char16_t* path) {
  if (path == nullptr) return false;
  xp::strutf8 p(path);
  return xpfile_remove(p.c_str());
}

int xpfile_stat(const char* path, struct stat* out) {
  if (path == nullptr || out == nullptr) return -1;
  return ::stat(path, out);
}

std::int64_t xpfile_size(const char* path) {
  xp::io::CFile f;
  if (path == nullptr || !f.Open(path, "rb")) return 0;
  if (!f.Seek(0, xp::io::CFile::end)) return 0;
  std::int64_t pos = f.Tell();
  return pos < 0 ? 0 : pos;
}

bool xpfile_copy(const char* from, const char* to) {
  xp::io::CFile src;
  xp::io::CFile dst;
  // The source is opened first, so a missing one fails before "wb" creates or empties the target.
  if (!src.Open(from, "rb") || !dst.Open(to, "wb")) return false;
  std::int64_t size = src.GetSize();
  constexpr std::int64_t kPiece = 512000;
  std::int64_t copied = 0;
  // A file of 1,200,000 bytes goes over in pieces of 512,000, 512,000 and 176,000.
  while (copied < size) {
    std::unique_ptr<char[]> piece(new char[kPiece]);
    std::int64_t n = src.Read(piece.get(), std::min(kPiece, size - copied));
    if (n <= 0) break;
    std::int64_t w = dst.Write(piece.get(), n);
    if (w <= 0) break;
    copied += w;
  }
  return true;
}

bool xpfile_create_dir(const char* path) {
  if (path == nullptr) {
    XPLOG(1, kFileTag, "illegal agurment!");
    return false;
  }
  std::string p(path);
  std::size_t end = p.size();
  while (end > 0 && (p[end - 1] == '/' || p[end - 1] == '\\')) --end;
  // Trailing separators are left out of the search, or "a/b/c/" would get itself as parent. Here
  // end is 5, the separator found is at 3 and the parent is "a/b". A separator at index 0 means
  // the root, which needs no creating.
  std::size_t sep = p.find_last_of("/\\", end == 0 ? 0 : end - 1);
  if (end > 0 && sep != std::string::npos && sep > 0) {
    std::string parent = p.substr(0, sep);
    // The existence test comes first because creating a folder that exists answers false.
    if (!xpfile_exists(parent.c_str()) && !xpfile_create_dir(parent.c_str())) {
      XPLOG(2, kFileTag, "failed to create path [%s]!", parent.c_str());
      return false;
    }
  }
  if (xpfile_exists(path)) {
    XPLOG(2, kFileTag, "path [%s] is aready existed!", path);
    return false;
  }
  return ::mkdir(path, 0777) == 0;
}

bool xpfile_create_dir(const char16_t* path) {
  if (path == nullptr) return xpfile_create_dir(static_cast<const char*>(nullptr));
  xp::strutf8 p(path);
  return xpfile_create_dir(p.c_str());
}

bool xpfile_dir_exists(const char* path) {
  if (path == nullptr) return false;
  DIR* d = ::opendir(path);
  if (d == nullptr) {
    XPLOG(1, kFileTag, "opendir fail. sPath:%s, errno:%d", path, errno);
    return false;
  }
  ::closedir(d);
  return true;
}

bool xpfile_list_dir(const char* path, std::vector<xp::strutf8>* out, std::uint32_t depthLimit,
                     std::uint32_t flags) {
  if (path == nullptr || path[0] == '\0' || out == nullptr) return false;
  if (!listInto(path, out, 0, depthLimit, flags)) return false;
  // readdir promises no order. The sort covers the whole vector, so entries already in out before
  // the call are mixed in with the new ones.
  std::sort(out->begin(), out->end(), [](const xp::strutf8& a, const xp::strutf8& b) {
    return std::strcmp(a.c_str(), b.c_str()) < 0;
  });
  return true;
}

std::uint64_t xpfile_fs_space(const char* path, std::uint64_t* freeBytes) {
  if (path == nullptr) {
    XPLOG(1, kFileTag, "fsinfo illegal argument!");
    return 0;
  }
  struct statfs st {};
  if (::statfs(path, &st) != 0) return 0;
  // The block size is widened before multiplying, so the product is computed in 64 bits. f_bfree
  // includes blocks reserved for the superuser, f_bavail below does not.
  if (freeBytes != nullptr) *freeBytes = static_cast<std::uint64_t>(st.f_bsize) * st.f_bfree;
  return static_cast<std::uint64_t>(st.f_bsize) * st.f_bavail;
}

// Both folders are never destroyed: callers keep the pointer, on any thread, up to the exit.
const char* xpfile_app_dir() {
  static const std::string* const dir = [] {
    char buf[1024];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
    // incomplete and is refused. That empty result is kept for later calls too.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) return new std::string();
    std::string exe(buf, static_cast<std::size_t>(n));
    std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return new std::string();
    // "/opt/app/tool" has its last slash at index 8 and gives "/opt/app/".
    return new std::string(exe.substr(0, slash + 1));
  }();
  return dir->empty() ? nullptr : dir->c_str();
}

const char* xpfile_documents_dir() {
  static const std::string* const dir = [] {
    std::string d = platform::Paths::dataDir();
    if (!d.empty() && d.back() != '/') d += "/";
    return new std::string(std::move(d));
  }();
  return dir->empty() ? nullptr : dir->c_str();
}

// The result points into path and lives no longer than that text. A path that ends in a separator
// gives an empty name.
const char* xpfile_name_of(const char* path) {
  if (path == nullptr) return nullptr;
  int sep = lastSeparator(path);
  return sep < 0 ? path : path + sep + 1;
}

xp::strutf8 xpfile_dir_of(const char* path) {
  if (path == nullptr) return xp::strutf8();
  return dirOfText(path);
}

bool xpfile_open_folder(xpfile_folder* folder, const char* path, const char* mode) {
  if (folder == nullptr) {
    XPLOG(1, kFileTag, "illegal agurment!");
    return false;
  }
  return openStream(&folder->stream, &folder->path, path, mode, "failed to open folder [%s]!");
}

void xpfile_report_unknown_types_for_testing(bool on) { gUnknownTypesForTesting.store(on); }

}  // namespace morvane::av
