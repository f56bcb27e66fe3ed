#include "login/Tessel64_MemUserAppidSig.h"

#include <ctime>
#include <mutex>

#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselHelpers.h"
#include "login/TesselLog.h"

namespace gant {
namespace {

using platform::Value;
using platform::ValueMap;

constexpr std::size_t kPwdSigArea = 10240;

std::mutex& nowMutex() {
  static std::mutex mu;
  return mu;
}
std::optional<std::uint32_t>& nowSlot() {
  static std::optional<std::uint32_t> now;
  return now;
}

std::uint32_t u32Of(const Value& v) {
  const std::int64_t* i = v.asInt();
  return i ? static_cast<std::uint32_t>(*i) : 0;
}

const Value* find(const Value& archive, const char* key) {
  const ValueMap* m = archive.asMap();
  if (!m) return nullptr;
  auto it = m->find(key);
  return it == m->end() ? nullptr : &it->second;
}

std::uint32_t readU32(const Value& archive, const char* key) {
  const Value* v = find(archive, key);
  return v ? u32Of(*v) : 0;
}

std::string readText(const Value& archive, const char* key) {
  const Value* v = find(archive, key);
  const std::string* s = v ? v->asString() : nullptr;
  return s ? *s : std::string();
}

std::vector<std::uint8_t> readBytes(const Value& archive, const char* key) {
  const Value* v = find(archive, key);
  const platform::Bytes* b = v ? v->asBytes() : nullptr;
  return b ? *b : std::vector<std::uint8_t>();
}

}  // namespace

std::uint32_t tesselNowSeconds() {
  std::lock_guard<std::mutex> lock(nowMutex());
  if (nowSlot()) return *nowSlot();
  return static_cast<std::uint32_t>(std::time(nullptr));
}

void setTesselNowForTesting(std::optional<std::uint32_t> now) {
  std::lock_guard<std::mutex> lock(nowMutex());
  nowSlot() = now;
}

std::string memSigDescription(const Tessel64_MemSig& sig) {
  char line[512];
  std::snprintf(line, sizeof line,
                "Tessel64_MemSig Appid=%u, %s(%s), siglen=%zu, sigKeylen=%zu, time=%u, valid=%u",
                sig.dwAppid, sig.sigName.c_str(), sig.sigDesc.c_str(), sig.sig.size(),
                sig.sigKey.size(), sig.dwSigTime, sig.dwValidTime);
  return line;
}

Value encodeMemSig(const Tessel64_MemSig& sig) {
  ValueMap m;
  if (!sig.sigName.empty()) m["sigName"] = sig.sigName;
  m["dwAppid"] = static_cast<std::int64_t>(sig.dwAppid);
  if (!sig.sig.empty()) m["sig"] = platform::Bytes(sig.sig);
  if (!sig.sigKey.empty()) m["sigKey"] = platform::Bytes(sig.sigKey);
  m["dwSigTime"] = static_cast<std::int64_t>(sig.dwSigTime);
  m["dwValidTime"] = static_cast<std::int64_t>(sig.dwValidTime);
  if (!sig.sigDesc.empty()) m["sigDesc"] = sig.sigDesc;
  return m;
}

Tessel64_MemSig decodeMemSig(const Value& archive) {
  Tessel64_MemSig sig;
  sig.sig = readBytes(archive, "sig");
  sig.sigKey = readBytes(archive, "sigKey");
  sig.sigName = readText(archive, "sigName");
  sig.dwAppid = readU32(archive, "dwAppid");
  if (find(archive, "dwSigTime")) sig.dwSigTime = readU32(archive, "dwSigTime");
  if (find(archive, "dwValidTime")) sig.dwValidTime = readU32(archive, "dwValidTime");
  if (find(archive, "sigDesc")) sig.sigDesc = readText(archive, "sigDesc");
  return sig;
}

// ---- Tessel64_MemSigManager ----

void Tessel64_MemSigManager::addSig(const Tessel64_MemSig& sig) { sigDict_[sig.sigName] = sig; }

Tessel64_MemSig* Tessel64_MemSigManager::sigByName(const std::string& name) {
  auto it = sigDict_.find(name);
  return it == sigDict_.end() ? nullptr : &it->second;
}

const Tessel64_MemSig* Tessel64_MemSigManager::sigByName(const std::string& name) const {
  auto it = sigDict_.find(name);
  return it == sigDict_.end() ? nullptr : &it->second;
}

void Tessel64_MemSigManager::printSig() const {
  for (const auto& [name, sig] : sigDict_) TESSEL_LOG(4, "%s", memSigDescription(sig).c_str());
}

Value Tessel64_MemSigManager::encodeWithCoder() const {
  ValueMap dict;
  for (const auto& [name, sig] : sigDict_) dict[name] = encodeMemSig(sig);
  return ValueMap{{"sigDict", Value(dict)}};
}

Tessel64_MemSigManager Tessel64_MemSigManager::initWithCoder(const Value& archive) {
  Tessel64_MemSigManager m;
  const Value* dict = find(archive, "sigDict");
  if (dict && dict->asMap()) {
    for (const auto& [name, v] : *dict->asMap()) {
      Tessel64_MemSig sig = decodeMemSig(v);
      m.sigDict_[name] = std::move(sig);
    }
  }
  return m;
}

// ---- Tessel64_MemAppidSig ----

Value Tessel64_MemAppidSig::encodeWithCoder() const {
  return ValueMap{{"memSigManager", memSigManager.encodeWithCoder()},
                  {"dwAppid", static_cast<std::int64_t>(dwAppid)},
                  {"dwPriority", static_cast<std::int64_t>(dwPriority)},
                  {"dwTime", static_cast<std::int64_t>(dwTime)},
                  {"dwExpTime", static_cast<std::int64_t>(dwExpTime)}};
}

Tessel64_MemAppidSig Tessel64_MemAppidSig::initWithCoder(const Value& archive) {
  Tessel64_MemAppidSig a;
  if (const Value* m = find(archive, "memSigManager")) {
    a.memSigManager = Tessel64_MemSigManager::initWithCoder(*m);
  }
  a.dwAppid = readU32(archive, "dwAppid");
  a.dwPriority = readU32(archive, "dwPriority");
  a.dwTime = readU32(archive, "dwTime");
  a.dwExpTime = readU32(archive, "dwExpTime");
  return a;
}

// ---- Tessel64_MemAppidSigManager ----

void Tessel64_MemAppidSigManager::setMemSig(const Tessel64_MemSig& sig) {
  std::string key = std::to_string(sig.dwAppid);
  auto it = appidSigDic_.find(key);
  if (it == appidSigDic_.end()) {
    Tessel64_MemAppidSig entry;
    entry.dwAppid = sig.dwAppid;
    it = appidSigDic_.emplace(key, std::move(entry)).first;
  }
  it->second.addAppidSig(sig);
}

Tessel64_MemSig* Tessel64_MemAppidSigManager::memSigByAppid(std::uint32_t appid,
                                                            const std::string& name) {
  auto it = appidSigDic_.find(std::to_string(appid));
  return it == appidSigDic_.end() ? nullptr : it->second.appidSigByName(name);
}

void Tessel64_MemAppidSigManager::removeMemSigByAppid(std::uint32_t appid) {
  appidSigDic_.erase(std::to_string(appid));
}

const Tessel64_MemAppidSig* Tessel64_MemAppidSigManager::entry(std::uint32_t appid) const {
  auto it = appidSigDic_.find(std::to_string(appid));
  return it == appidSigDic_.end() ? nullptr : &it->second;
}

void Tessel64_MemAppidSigManager::setMemPriority(std::uint32_t priority, std::uint32_t expTime,
                                                 std::uint32_t appid) {
  auto it = appidSigDic_.find(std::to_string(appid));
  if (it == appidSigDic_.end()) return;
  it->second.dwTime = tesselNowSeconds();
  it->second.dwExpTime = expTime;
  it->second.dwPriority = priority;
}

std::uint32_t Tessel64_MemAppidSigManager::expireTimeByAppid(std::uint32_t appid,
                                                             std::uint32_t appExpTime) const {
  const Tessel64_MemAppidSig* e = entry(appid);
  if (!e) return 0;
  if (appExpTime != 0 && appExpTime < e->dwExpTime) return e->dwTime + appExpTime;
  return e->dwTime + e->dwExpTime;
}

std::uint32_t Tessel64_MemAppidSigManager::sigTimeByAppid(std::uint32_t appid) const {
  const Tessel64_MemAppidSig* e = entry(appid);
  return e ? e->dwTime : 0;
}

std::uint32_t Tessel64_MemAppidSigManager::topPriorityAppid() const {
  std::uint32_t chosen = 0;
  std::uint32_t best = 0;
  for (const auto& [key, e] : appidSigDic_) {
    if (chosen == 0 || e.dwPriority < best) {
      chosen = e.dwAppid;
      best = e.dwPriority;
    }
  }
  return chosen;
}

void Tessel64_MemAppidSigManager::printAppidSigAll() const {
  for (const auto& [key, e] : appidSigDic_) {
    TESSEL_LOG(4, "------- SIG for APPID %s", key.c_str());
    e.printAppidSig();
  }
}

Value Tessel64_MemAppidSigManager::encodeWithCoder() const {
  ValueMap dict;
  for (const auto& [key, e] : appidSigDic_) dict[key] = e.encodeWithCoder();
  return ValueMap{{"appidSigDic", Value(dict)}};
}

Tessel64_MemAppidSigManager Tessel64_MemAppidSigManager::initWithCoder(const Value& archive) {
  Tessel64_MemAppidSigManager m;
  const Value* dict = find(archive, "appidSigDic");
  if (dict && dict->asMap()) {
    for (const auto& [key, v] : *dict->asMap()) {
      m.appidSigDic_[key] = Tessel64_MemAppidSig::initWithCoder(v);
    }
  }
  return m;
}

// ---- Tessel64_MemUserAppidSig ----

Tessel64_MemUserAppidSig::Tessel64_MemUserAppidSig(std::uint32_t, std::uint32_t, std::uint32_t) {
  TESSEL_LOG(3, "Init Tessel64_MemUserAppidSig");
}

void Tessel64_MemUserAppidSig::setSig(const Tessel64_MemSig& sig) {
  TESSEL_LOG(4, "Tessel64_MemUserAppidSig  %llu set %s",
             static_cast<unsigned long long>(userInfo_.dwUserUin), memSigDescription(sig).c_str());
  userSigList_.setMemSig(sig);
}

bool Tessel64_MemUserAppidSig::hasExpireByAppid(std::uint32_t appid,
                                                std::uint32_t appExpTime) const {
  return tesselNowSeconds() >= userSigList_.expireTimeByAppid(appid, appExpTime);
}

bool Tessel64_MemUserAppidSig::hasExpireBySigType(std::uint32_t validity,
                                                  std::uint32_t appid) const {
  std::uint32_t genTime = userSigList_.sigTimeByAppid(appid);
  std::uint32_t now = tesselNowSeconds();
  if (static_cast<std::uint64_t>(now) >= static_cast<std::uint64_t>(genTime) + validity) {
    return true;
  }
  TESSEL_LOG(3, "GenTime : %u, vailidateTime : %u, time : %lu", genTime, validity,
             static_cast<unsigned long>(now));
  return false;
}

void Tessel64_MemUserAppidSig::setUserUin(std::uint64_t uin) {
  userInfo_.dwUserUin = uin;
  TESSEL_LOG(3, "********** setUserUin %llu  ******", static_cast<unsigned long long>(uin));
}

void Tessel64_MemUserAppidSig::printUserInfo() const {
  TESSEL_LOG(4, "********** FOR USER %llu  ******",
             static_cast<unsigned long long>(userInfo_.dwUserUin));
  TESSEL_LOG(3, "%s", userInfo_.description().c_str());
}

void Tessel64_MemUserAppidSig::printUserAndSig() const {
  printUserInfo();
  userSigList_.printAppidSigAll();
}

bool Tessel64_MemUserAppidSig::encodeUserPwdSig(const Tessel64_MemSig& sig,
                                                const std::vector<std::uint8_t>* key,
                                                std::vector<std::uint8_t>* out) const {
  std::vector<std::uint8_t> record;
  auto putBlock = [&](const std::uint8_t* p, std::size_t n) {
    append_be(&record, n, 2);
    record.insert(record.end(), p, p + n);
  };
  if (sig.sigName.size() > 0xFFFF || sig.sigKey.size() > 0xFFFF || sig.sig.size() > 0xFFFF) {
    TESSEL_LOG(1, "encodeUserPwdSig field too long");
    return false;
  }
  append_be(&record, userInfo_.dwUserUin, 8);
  append_be(&record, sig.dwAppid, 4);
  putBlock(reinterpret_cast<const std::uint8_t*>(sig.sigName.data()), sig.sigName.size());
  putBlock(sig.sigKey.data(), sig.sigKey.size());
  putBlock(sig.sig.data(), sig.sig.size());
  std::array<std::uint8_t, 16> k{};
  if (key && key->size() >= 16) {
    std::copy(key->begin(), key->begin() + 16, k.begin());
  } else {
    k = tesselDefaultKey();
  }
  if (tea_encrypted_length(record.size()) > kPwdSigArea) {
    TESSEL_LOG(1, "encodeUserPwdSig record of %zu bytes exceeds the output area", record.size());
    return false;
  }
  std::vector<std::uint8_t> cipher;
  if (!tea_encrypt(record, k.data(), &cipher)) return false;
  out->insert(out->end(), cipher.begin(), cipher.end());
  return true;
}

int Tessel64_MemUserAppidSig::decodeUserPwdSigData(const std::vector<std::uint8_t>& data,
                                                   std::uint32_t,
                                                   const std::vector<std::uint8_t>* key,
                                                   Tessel64_MemSig* out) const {
  std::vector<std::uint8_t> plain;
  std::optional<std::vector<std::uint8_t>> k;
  if (key) k = *key;
  if (!platform_info_shared().tryDecrypt(data, k, &plain)) {
    TESSEL_LOG(2, "decodeUserPwdSigData error");
    return -1;
  }
  const std::uint8_t* cur = plain.data();
  std::int32_t left = static_cast<std::int32_t>(plain.size());
  std::uint64_t uin = 0;
  if (get_u64(&cur, &left, &uin) != 0) return -1;
  TESSEL_LOG(3, "decodeUserPwdSigData ddwUin = %lld", static_cast<long long>(uin));
  TESSEL_LOG(3, "userInfo.dwUserUin = %lld", static_cast<long long>(userInfo_.dwUserUin));
  if (uin != userInfo_.dwUserUin) {
    TESSEL_LOG(2, "ddwUin error");
    return -1;
  }
  std::uint32_t appid = 0;
  if (get_u32(&cur, &left, &appid) != 0) return -1;
  out->dwAppid = appid;
  auto block = [&](std::vector<std::uint8_t>* v) {
    std::uint16_t n = 0;
    if (get_u16(&cur, &left, &n) != 0 || left < n) return false;
    v->assign(cur, cur + n);
    cur += n;
    left -= n;
    return true;
  };
  std::vector<std::uint8_t> name;
  if (!block(&name)) return -1;
  out->sigName.assign(name.begin(), name.end());
  if (!block(&out->sigKey)) return -1;
  if (!block(&out->sig)) return -1;
  return 0;
}

Value Tessel64_MemUserAppidSig::encodeWithCoder() const {
  return ValueMap{{"userInfo", userInfo_.encodeWithCoder()},
                  {"userSigList", userSigList_.encodeWithCoder()}};
}

Tessel64_MemUserAppidSig Tessel64_MemUserAppidSig::initWithCoder(const Value& archive) {
  Tessel64_MemUserAppidSig u;
  if (const Value* v = find(archive, "userInfo")) {
    u.userInfo_ = Tessel64_OstrelUserInfo::initWithCoder(*v);
  }
  if (const Value* v = find(archive, "userSigList")) {
    u.userSigList_ = Tessel64_MemAppidSigManager::initWithCoder(*v);
  }
  return u;
}

}  // namespace gant
