#include "tests/peer/sso/ServerListPeer.h"

#include <cstring>

#include "platform/Tea.h"
#include "tests/peer/HttpServer.h"

namespace peer::sso {
namespace {

void PutVarint(std::string* out, std::uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void PutTag(std::string* out, int field, int wireType) {
  PutVarint(out, static_cast<std::uint64_t>(field << 3 | wireType));
}

void PutBytes(std::string* out, int field, const std::string& bytes) {
  PutTag(out, field, 2);
  PutVarint(out, bytes.size());
  out->append(bytes);
}

void PutUint(std::string* out, int field, std::uint64_t v) {
  PutTag(out, field, 0);
  PutVarint(out, v);
}

void PutBE(std::string* out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>(v >> (8 * i)));
}

bool GetVarint(const std::string& in, size_t* pos, std::uint64_t* v) {
  *v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (*pos >= in.size()) return false;
    auto b = static_cast<std::uint8_t>(in[(*pos)++]);
    *v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

std::string EncodeEntry(const ListEntry& e) {
  std::string s;
  PutBytes(&s, 1, e.ip);
  PutUint(&s, 2, e.port);
  return s;
}

}  // namespace

std::string EncodeServerList(const ServerList& list) {
  std::string s;
  PutUint(&s, 1, list.iTimeout);
  for (const auto& e : list.tcp) PutBytes(&s, 2, EncodeEntry(e));
  for (const auto& e : list.http) PutBytes(&s, 3, EncodeEntry(e));
  return s;
}

std::string BuildServerListPackage(const ServerList& list, std::uint16_t version,
                                   std::uint16_t command, std::uint32_t sequence, int lengthDelta) {
  std::string message = EncodeServerList(list);
  std::string pkg;
  pkg.push_back('\x02');
  PutBE(&pkg, static_cast<std::uint32_t>(message.size() + 14 + lengthDelta), 4);
  PutBE(&pkg, version, 2);
  PutBE(&pkg, command, 2);
  PutBE(&pkg, sequence, 4);
  pkg += message;
  pkg.push_back('\x03');
  return pkg;
}

std::string CorrectTimeAnswer(std::uint32_t serverTimeSec) {
  std::string body;
  PutBE(&body, 8, 4);
  PutBE(&body, serverTimeSec, 4);
  return body;
}

bool ParseServerListRequest(const std::string& in, ServerListRequest* r) {
  *r = ServerListRequest();
  unsigned seen = 0;
  size_t pos = 0;
  while (pos < in.size()) {
    std::uint64_t key = 0;
    if (!GetVarint(in, &pos, &key)) return false;
    int field = static_cast<int>(key >> 3);
    int type = static_cast<int>(key & 7);
    if (type == 0) {
      std::uint64_t v = 0;
      if (!GetVarint(in, &pos, &v)) return false;
      if (field == 1) r->cmd = static_cast<std::uint32_t>(v);
      if (field == 4) r->netType = static_cast<std::uint32_t>(v);
      if (field == 5) r->appId = static_cast<std::uint32_t>(v);
    } else if (type == 2) {
      std::uint64_t len = 0;
      if (!GetVarint(in, &pos, &len) || len > in.size() - pos) return false;
      std::string v = in.substr(pos, static_cast<size_t>(len));
      pos += static_cast<size_t>(len);
      if (field == 2) r->uin = v;
      if (field == 3) r->imsi = v;
      if (field == 6) r->imei = v;
    } else {
      return false;
    }
    if (field >= 1 && field <= 6) seen |= 1u << field;
  }
  r->hasAllFields = seen == 0x7E;
  return true;
}

ServerListRoute::ServerListRoute(HttpServer& server, const std::string& path,
                                 const std::uint8_t key[16], ServerList list)
    : list_(std::move(list)) {
  std::memcpy(key_, key, 16);
  server.route("POST", path, [this](const HttpRequestRecord& req) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::uint8_t> cipher(req.body.begin(), req.body.end());
    std::vector<std::uint8_t> plain;
    ServerListRequest parsed;
    if (!platform::tea::decrypt(cipher, key_, &plain) ||
        !ParseServerListRequest(std::string(plain.begin(), plain.end()), &parsed) ||
        !parsed.hasAllFields || parsed.cmd != 20 || parsed.uin != "0" ||
        req.header("content-length") != std::to_string(req.body.size())) {
      ++rejected_;
      return HttpReply::text("", "", 400);
    }
    requests_.push_back(parsed);
    switch (fault_) {
      case ServerListFault::kHttp500:
        return HttpReply::text("internal error", "text/plain", 500);
      case ServerListFault::kEmptyBody:
        return HttpReply::text("", "application/octet-stream");
      case ServerListFault::kUndecipherable:
        return HttpReply::text(std::string(24, '\x5a'), "application/octet-stream");
      default:
        break;
    }
    std::string pkg =
        BuildServerListPackage(list_, 1, 0, 0, fault_ == ServerListFault::kWrongLength ? -1 : 0);
    std::vector<std::uint8_t> out =
        platform::tea::encrypt(std::vector<std::uint8_t>(pkg.begin(), pkg.end()), key_);
    return HttpReply::text(std::string(out.begin(), out.end()), "application/octet-stream");
  });
}

void ServerListRoute::setFault(ServerListFault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  fault_ = fault;
}

void ServerListRoute::setList(ServerList list) {
  std::lock_guard<std::mutex> lock(mu_);
  list_ = std::move(list);
}

std::vector<ServerListRequest> ServerListRoute::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

int ServerListRoute::rejectedRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rejected_;
}

}  // namespace peer::sso
