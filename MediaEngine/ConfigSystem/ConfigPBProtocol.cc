/*
 * Joins the request builder and the reply parser behind one lock and chooses which configuration
 * record callers see. An accepted reply is written to the cache file and then passed to a copy of
 * the listener list. Lookups prefer the live record, then the cached one, then the defaults, so a
 * restart can work with the previous reply before the server answers.
 */
#include "MediaEngine/ConfigSystem/ConfigPBProtocol.h"

#include <algorithm>
#include <cstdio>

#include "MediaEngine/include/LogWriter.h"
#include "platform/Paths.h"

namespace {

std::mutex& ConfigInstanceMutex() {
  static std::mutex mu;
  return mu;
}
ConfigPBProtocol* g_configProtocol = nullptr;  // guarded by ConfigInstanceMutex()

// At most `limit` bytes of the file; empty when it cannot be read.
std::string ConfigReadHead(const std::string& path, std::size_t limit) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  bytes.resize(limit);
  std::size_t got = std::fread(bytes.data(), 1, limit, f);
  std::fclose(f);
  // Shrinks the buffer to what was read: a 200-byte file gives 200 bytes, and a longer file than
  // the limit is cut at it.
  bytes.resize(got);
  return bytes;
}

}  // namespace

ConfigPBProtocol* ConfigPBProtocol::GetInstance() {
  std::lock_guard<std::mutex> lock(ConfigInstanceMutex());
  if (!g_configProtocol) g_configProtocol = new ConfigPBProtocol();
  return g_configProtocol;
}

void ConfigPBProtocol::DestroyInstance() {
  std::lock_guard<std::mutex> lock(ConfigInstanceMutex());
  delete g_configProtocol;
  g_configProtocol = nullptr;
}

ConfigPBProtocol::ConfigPBProtocol() : response_(std::make_unique<S2CConfigInfoPBProtocol>()) {}

ConfigPBProtocol::~ConfigPBProtocol() = default;

// Asking the log writer for its directory takes that writer's own lock. Callers here already hold
// mu_, so the order is this lock first, then the log writer's.
std::string ConfigPBProtocol::CachePath() {
  std::string dir;
  if (LogWriter* writer = LogWriter::Current()) dir = writer->GetLogDir();
  if (dir.empty()) dir = platform::Paths::dataDir();
  if (dir.back() != '/') dir += '/';
  return dir + kCacheFileName;
}

void ConfigPBProtocol::SetClientInfo(std::uint64_t accountId, const ConfigClientInfo& info) {
  std::lock_guard<std::mutex> lock(mu_);
  request_.SetInfo(accountId, info);
}

void ConfigPBProtocol::SetAccountId(std::uint64_t accountId) {
  std::lock_guard<std::mutex> lock(mu_);
  request_.SetAccountId(accountId);
}

int ConfigPBProtocol::MakeRequest(std::uint8_t** buffer, std::uint32_t* size) {
  std::lock_guard<std::mutex> lock(mu_);
  return request_.Pack(buffer, size);
}

int ConfigPBProtocol::ParseResponse(const std::uint8_t* data, int length) {
  std::vector<ConfigListener> listeners;
  const ConfigSysSt* record = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    int result = response_->Unpack(data, length);
    // A positive code from the parser would break the promise of a negative failure, so it becomes
    // -1. A refused reply touches neither the cache file nor the listeners.
    if (result != 0) return result < 0 ? result : -1;
    // The reply as received; a failed write only costs the next start its cache.
    platform::Paths::writeFileAtomically(
        CachePath(), std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
    // Copied so that the calls can run unlocked: a listener may then call GetConfig or
    // RemoveListener without deadlocking on mu_. A listener removed after this copy can still be
    // called once.
    listeners = listeners_;
    record = GetConfigLocked();
  }
  for (ConfigListener listener : listeners) listener(record);
  return 0;
}

const ConfigSysSt* ConfigPBProtocol::GetConfig() {
  std::lock_guard<std::mutex> lock(mu_);
  return GetConfigLocked();
}

// The caller must hold mu_. It is separate from GetConfig because ParseResponse needs the record
// while already holding that non-recursive lock.
const ConfigSysSt* ConfigPBProtocol::GetConfigLocked() {
  if (response_->Applied()) return &response_->Record();
  if (cacheLoaded_) return &cached_;
  std::string bytes = ConfigReadHead(CachePath(), kMaxCacheBytes);
  if (!bytes.empty()) {
    // Constructing this parser empties the kept context; a cached reply that carries one puts it
    // back, and the next request sends it.
    S2CConfigInfoPBProtocol reader;
    if (reader.Unpack(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                      static_cast<int>(bytes.size())) == 0 &&
        reader.Applied()) {
      // The parser dies at the end of this block, so the record is copied into a member whose
      // address stays valid for callers.
      cached_ = reader.Record();
      cacheLoaded_ = true;
      return &cached_;
    }
  }
  return &defaults_;
}

void ConfigPBProtocol::AddListener(ConfigListener listener) {
  // Null is turned away here because ParseResponse calls the entries without checking them.
  if (!listener) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void ConfigPBProtocol::RemoveListener(ConfigListener listener) {
  std::lock_guard<std::mutex> lock(mu_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}
