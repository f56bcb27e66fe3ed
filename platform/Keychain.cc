#include "platform/Keychain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Paths.h"
#include "platform/Value.h"

// File layout: a JSON object of service → { account → {"$bytes": base64 value} }.
// Every operation reads the file afresh (another process, or another Keychain object on the same
// path, may have changed it) and replaces it whole. A lock file beside it ("<path>.lock", flock)
// keeps the read-modify-write of concurrent processes from losing each other's items.

namespace platform {
namespace {

class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

enum class LoadResult { kOk, kCorrupt };

// A missing file is an empty keychain; a file that exists but does not parse is refused, so
// that a write never replaces items we could not read.
LoadResult load(const std::string& path, ValueMap* items) {
  items->clear();
  std::string text;
  if (!Paths::readFile(path, &text)) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT ? LoadResult::kOk
                                                             : LoadResult::kCorrupt;
  }
  Value v;
  if (!Value::fromJson(text, &v) || !v.asMap()) return LoadResult::kCorrupt;
  *items = std::move(*v.asMap());
  return LoadResult::kOk;
}

bool store(const std::string& path, const ValueMap& items) {
  Paths::makeDirs(Paths::parentOf(path), 0700);
  return Paths::writeFileAtomically(path, Value(items).toJson(), 0600);
}

}  // namespace

Keychain& Keychain::standard() {
  static Keychain* k = new Keychain(Paths::join(Paths::dataDir(), "keychain.json"));
  return *k;
}

Keychain::Keychain(std::string path) : path_(std::move(path)) {}

int Keychain::set(const std::string& service, const std::string& account,
                  const std::vector<std::uint8_t>& value) {
  std::lock_guard<std::mutex> lock(mu_);
  Paths::makeDirs(Paths::parentOf(path_), 0700);
  FileLock fileLock(path_);
  ValueMap items;
  if (load(path_, &items) != LoadResult::kOk) return kIoError;
  Value& svc = items[service];
  if (!svc.asMap()) svc = Value(ValueMap{});
  (*svc.asMap())[account] = Value(Bytes(value));
  return store(path_, items) ? kOk : kIoError;
}

int Keychain::get(const std::string& service, const std::string& account,
                  std::vector<std::uint8_t>* value) const {
  std::lock_guard<std::mutex> lock(mu_);
  ValueMap items;
  if (load(path_, &items) != LoadResult::kOk) return kIoError;
  const Bytes* b = items[service][account].asBytes();
  if (!b) return kItemNotFound;
  *value = *b;
  return kOk;
}

int Keychain::remove(const std::string& service, const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  FileLock fileLock(path_);
  ValueMap items;
  if (load(path_, &items) != LoadResult::kOk) return kIoError;
  auto svc = items.find(service);
  if (svc == items.end() || !svc->second.asMap() || !svc->second.asMap()->erase(account)) {
    return kItemNotFound;
  }
  if (svc->second.asMap()->empty()) items.erase(svc);
  return store(path_, items) ? kOk : kIoError;
}

}  // namespace platform
