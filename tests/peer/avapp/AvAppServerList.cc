/*
 * Decodes app packets and the server-list request inside them, and builds the scripted reply. A
 * packet goes through ParseAppPacket first; Handle then parses its body, records it, copies the
 * script under the mutex and encodes the answer from that copy without the lock. Scripted damage
 * is applied to bytes already encoded, so the layouts in AppReplyPacket and ServerListBody and the
 * offsets in Handle must change together.
 */
#include "tests/peer/avapp/AvAppServerList.h"

namespace peer::avapp {

namespace {

// Appends the low `bytes` bytes of `v`, highest first: PutBE(out, 462, 2) appends 01 CE. Higher
// bits are dropped, so a size passed here must fit its field.
void PutBE(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads big-endian fields off a string; every read checks what is left.
class BeReader {
 public:
  explicit BeReader(const std::string& s) : s_(s) {}
  bool Get(int bytes, std::uint64_t* v) {
    if (left() < static_cast<std::size_t>(bytes)) return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i) *v = (*v << 8) | static_cast<std::uint8_t>(s_[pos_++]);
    return true;
  }
  bool Bytes(std::size_t n, std::string* out) {
    if (left() < n) return false;
    *out = s_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  std::size_t left() const { return s_.size() - pos_; }

 private:
  const std::string& s_;
  std::size_t pos_ = 0;
};

}  // namespace

// Needs at least 25 bytes: 21 up to and including the access length, the access bytes, then 4 for
// the room id. Of the constants only 462 is checked; the two fields read into `v` are ignored. On
// false, `out->access` may already be set.
bool ParseAppPacket(const std::string& bytes, AppPacket* out) {
  BeReader r(bytes);
  std::uint64_t v = 0, fixed = 0, seq = 0, cmd = 0, tiny = 0, len = 0, room = 0;
  if (!r.Get(2, &v) || !r.Get(2, &fixed) || fixed != 462 || !r.Get(2, &seq) || !r.Get(4, &v) ||
      !r.Get(2, &cmd) || !r.Get(8, &tiny) || !r.Get(1, &len) || !r.Bytes(len, &out->access) ||
      !r.Get(4, &room))
    return false;
  out->seq = static_cast<std::uint16_t>(seq);
  out->cmd = static_cast<std::uint16_t>(cmd);
  out->tinyId = tiny;
  out->roomId = static_cast<std::uint32_t>(room);
  r.Bytes(r.left(), &out->body);
  return true;
}

std::string AppReplyPacket(const AppPacket& request, std::uint32_t result, const std::string& text,
                           const std::string& body) {
  std::string out;
  PutBE(out, 0, 2);
  PutBE(out, 462, 2);
  PutBE(out, request.seq, 2);
  PutBE(out, 0, 4);
  PutBE(out, request.cmd + 1, 2);
  PutBE(out, result, 4);
  PutBE(out, text.size(), 2);
  out += text;
  out += body;
  return out;
}

std::optional<std::string> ServerListRequest::Element(std::uint16_t tag) const {
  for (const auto& [t, value] : elements) {
    if (t == tag) return value;
  }
  return std::nullopt;
}

bool ParseServerListRequest(const std::string& body, ServerListRequest* out) {
  BeReader r(body);
  std::uint64_t type = 0, tick = 0, count = 0, number = 0;
  if (!r.Get(2, &type) || !r.Get(4, &tick) || !r.Get(2, &count)) return false;
  out->relationType = static_cast<std::uint16_t>(type);
  out->tick = static_cast<std::uint32_t>(tick);
  out->elements.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t tag = 0, len = 0;
    std::string value;
    if (!r.Get(2, &tag) || !r.Get(2, &len) || !r.Bytes(len, &value)) return false;
    out->elements.emplace_back(static_cast<std::uint16_t>(tag), value);
  }
  if (!r.Get(4, &number) || r.left() != 0) return false;
  out->requestNumber = static_cast<std::uint32_t>(number);
  return true;
}

std::string ServerListBody(const std::string& replyBuffer, const std::vector<AppServer>& servers) {
  std::string out;
  PutBE(out, replyBuffer.size(), 1);
  out += replyBuffer;
  // One run of six zero bytes stands for four fields (u8, u8, u16, u16); Handle counts on these
  // six to find the server count.
  PutBE(out, 0, 1 + 1 + 2 + 2);
  PutBE(out, servers.size(), 1);
  for (const AppServer& s : servers) {
    out += std::string("\x7f\x00\x00\x01", 4);  // 127.0.0.1 in network order
    PutBE(out, s.port, 2);
    PutBE(out, s.isTcp, 1);
  }
  PutBE(out, 0, 4);
  return out;
}

void AvAppServerList::SetScript(Script script) {
  std::lock_guard<std::mutex> g(mu_);
  script_ = std::move(script);
}

AvAppServerList::Script AvAppServerList::script() const {
  std::lock_guard<std::mutex> g(mu_);
  return script_;
}

void AvAppServerList::SetClock(std::function<std::int64_t()> now) {
  std::lock_guard<std::mutex> g(mu_);
  now_ = std::move(now);
}

std::optional<std::string> AvAppServerList::Handle(const AppPacket& packet) {
  Record record;
  record.packet = packet;
  const bool parsed = ParseServerListRequest(packet.body, &record.request);
  Script s;
  std::size_t index = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The clock runs with mu_ held, so it must not call back into this object.
    record.atMs = now_ ? now_() : 0;
    records_.push_back(record);
    // Taken after the push, so the first request has index 1; requests that failed to parse count
    // too.
    index = records_.size();
    s = script_;
  }
  // Comes before the silence checks, so a malformed body gets result 1 even from a silent script.
  if (!parsed) return AppReplyPacket(packet, 1, "bad request", "");
  if (s.silent) return std::nullopt;
  if (s.onlyRequest > 0 && static_cast<std::size_t>(s.onlyRequest) != index) return std::nullopt;
  const bool redirect = record.request.Element(14) == std::string("\x01", 1);
  const std::vector<AppServer>& servers =
      redirect && !s.redirectServers.empty() ? s.redirectServers : s.servers;
  std::string body = s.emptyBody ? std::string() : ServerListBody(s.replyBuffer, servers);
  // The count follows the length byte, the reply buffer and six zeros: with the default 5-byte
  // buffer it is at index 1 + 5 + 6 = 12.
  if (s.serverCountPastEnd && !body.empty()) {
    // Claims one server more than the body carries.
    body[1 + s.replyBuffer.size() + 6] = static_cast<char>(servers.size() + 1);
  }
  std::string reply = AppReplyPacket(packet, s.result, s.text, body);
  if (s.textLengthPastEnd) {
    // The text length is at bytes 16 and 17, after 2 + 2 + 2 + 4 + 2 + 4 header bytes; it now
    // claims 32767.
    reply[16] = static_cast<char>(0x7F);
    reply[17] = static_cast<char>(0xFF);
  }
  // Truncation comes last because the edits above index into the full packet.
  if (s.truncateReplyAt >= 0 && static_cast<std::size_t>(s.truncateReplyAt) < reply.size())
    reply.resize(static_cast<std::size_t>(s.truncateReplyAt));
  return reply;
}

std::vector<AvAppServerList::Record> AvAppServerList::records() const {
  std::lock_guard<std::mutex> g(mu_);
  return records_;
}

}  // namespace peer::avapp
