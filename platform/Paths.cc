/*
 * Finds and creates the program's folders, and reads and writes whole files through POSIX calls.
 * The three folder functions differ only in the names they pass to resolve, which picks a base
 * from the environment, builds the path with join and creates it with makeDirs. No state is kept
 * between calls.
 */
#include "platform/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform::Paths {
namespace {

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string homeDir() {
  std::string home = envOrEmpty("HOME");
  if (!home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  // A zero return with a null `result` means there is no such user. pw_dir points into buf, so it
  // is copied into the returned string before buf goes.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
    return result->pw_dir;
  }
  return "/tmp";
}

// `sub` under LANTREL_HOME, else `<$xdgVar or ~/fallback>/lantrel`. XDG only honours absolute
// paths; a relative value is ignored as the base directory specification says.
std::string resolve(const char* sub, const char* xdgVar, const char* fallback) {
  std::string dir;
  const std::string root = envOrEmpty("LANTREL_HOME");
  if (!root.empty()) {
    dir = join(root, sub);
  } else {
    std::string base = envOrEmpty(xdgVar);
    if (base.empty() || base[0] != '/') base = join(homeDir(), fallback);
    dir = join(base, "lantrel");
  }
  makeDirs(dir, 0700);
  return dir;
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// With HOME=/home/u and neither variable set this gives /home/u/.local/share/lantrel; with
// LANTREL_HOME=/t it gives /t/data.
std::string dataDir() { return resolve("data", "XDG_DATA_HOME", ".local/share"); }
std::string configDir() { return resolve("config", "XDG_CONFIG_HOME", ".config"); }
std::string cacheDir() { return resolve("cache", "XDG_CACHE_HOME", ".cache"); }

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  // At least one character stays, so a root survives: "/" and "b" give "/b", while "/a//" and "/b"
  // give "/a/b".
  size_t end = a.size();
  while (end > 1 && a[end - 1] == '/') --end;
  size_t begin = 0;
  while (begin < b.size() && b[begin] == '/') ++begin;
  std::string head = a.substr(0, end);
  if (head == "/") return head + b.substr(begin);
  return head + "/" + b.substr(begin);
}

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool makeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return false;
  if (isDir(dir)) return true;
  // Create each missing component from the top down.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    // For /a/b this makes /a, then /a/b. EEXIST covers a folder another process has just made, but
    // also a plain file, which the final isDir turns into false.
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
  }
  return isDir(dir);
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode) {
  const std::string dir = parentOf(path);
  std::string tmpl = path + ".tmp.XXXXXX";
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The data is synced before the rename, so that after a crash the name does not point at content
  // that never reached the disk.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  // close comes first in the condition so that it runs even when an earlier step failed.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmpl.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmpl.c_str());
    return false;
  }
  // Make the rename itself durable.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place here, so failing to open or sync the folder does not
  // change the result.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool readFile(const std::string& path, std::string* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string out;
  // The size is only a hint; the loop reads to the end even if the file has grown since.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  *bytes = std::move(out);
  return true;
}

}  // namespace platform::Paths
