/*
 * Answers HTTP POSTs that carry one enciphered request frame. The server's fallback calls Serve,
 * which decodes the frame, records it, copies the faults and scripted replies under the mutex, and
 * picks an answer by the inner command, asking the AvAppPeer for configuration and reports.
 * EncodeReply wraps the resulting body; uploads, stalls, garbage and HTTP errors return before it.
 * A request already being answered keeps its copy when a setter runs.
 */
#include "tests/peer/avapp/AvGatewayPeer.h"

#include <vector>

#include "platform/Tea.h"
#include "platform/tests/tea_vectors.h"
#include "tests/peer/detail/ProtoWire.h"

namespace peer::avapp {

namespace {

using peer::detail::BytesField;
using peer::detail::VarintField;

constexpr char kGatewayConfigCmd[] = "VideoCCSvc.brisahttp_emp";
constexpr char kGatewayQualityCmd[] = "AVQualityReportSvc.C2S";
constexpr char kGatewayVoiceCmd[] = "OpenPttTrans.PttTrans";
constexpr char kGatewayUploadCmd[] = "CliLogSvc.UploadReq";

// A bounds-checked big-endian reader of its own, apart from the client's packer.
class GatewayReader {
 public:
  // Keeps a reference, so the string must outlive the reader. pos_ never passes the end, which
  // keeps the unsigned s_.size() - pos_ from wrapping.
  explicit GatewayReader(const std::string& s) : s_(s) {}
  bool u8(std::uint8_t* v) {
    if (s_.size() - pos_ < 1) return false;
    *v = static_cast<std::uint8_t>(s_[pos_++]);
    return true;
  }
  bool u16(std::uint16_t* v) {
    if (s_.size() - pos_ < 2) return false;
    *v = static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t* v) {
    if (s_.size() - pos_ < 4) return false;
    *v = std::uint32_t{byte(0)} << 24 | std::uint32_t{byte(1)} << 16 | std::uint32_t{byte(2)} << 8 |
         std::uint32_t{byte(3)};
    pos_ += 4;
    return true;
  }
  bool bytes(std::size_t n, std::string* out) {
    if (s_.size() - pos_ < n) return false;
    out->assign(s_, pos_, n);
    pos_ += n;
    return true;
  }
  // u32 length counting itself, then the bytes.
  bool lv32(std::string* out) {
    // A length below 4 could not cover itself and would wrap in n - 4; exactly 4 means an empty
    // field.
    std::uint32_t n = 0;
    return u32(&n) && n >= 4 && bytes(n - 4, out);
  }
  std::string rest() const { return s_.substr(pos_); }
  std::size_t left() const { return s_.size() - pos_; }

 private:
  std::uint32_t byte(std::size_t i) const { return static_cast<std::uint8_t>(s_[pos_ + i]); }
  const std::string& s_;
  std::size_t pos_ = 0;
};

std::string BE32(std::uint32_t v) {
  std::string s(4, '\0');
  s[0] = static_cast<char>(v >> 24);
  s[1] = static_cast<char>(v >> 16);
  s[2] = static_cast<char>(v >> 8);
  s[3] = static_cast<char>(v);
  return s;
}

// The length counts its own four bytes: "ok" becomes 00 00 00 06 6F 6B.
std::string LV32(const std::string& v) {
  return BE32(static_cast<std::uint32_t>(v.size() + 4)) + v;
}

std::string Encipher(const std::string& plain, const std::uint8_t key[16]) {
  std::vector<std::uint8_t> in(plain.begin(), plain.end());
  std::vector<std::uint8_t> out = platform::tea::encrypt(in, key);
  return std::string(out.begin(), out.end());
}

const std::uint8_t kWrongKey[16] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                                    0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

}  // namespace

const std::uint8_t* AvGatewayPeer::TestKey() { return platform::tea::testdata::kVectorKey; }

// Fills `out` as it goes, so after false it may be partly set and must be discarded. The outer
// fields are in the clear; everything after the identifier is the cipher.
bool AvGatewayPeer::DecodeRequest(const std::string& bytes, const std::uint8_t key[16],
                                  Request* out) {
  GatewayReader outer(bytes);
  std::uint32_t word = 0;
  std::uint8_t kind = 0;
  std::uint8_t flag = 0;
  std::string empty;
  if (!outer.u32(&out->total) || out->total != bytes.size() || !outer.u32(&word) || word != 2000 ||
      !outer.u8(&kind) || kind != 2 || !outer.lv32(&empty) || !outer.u8(&flag) || flag != 30 ||
      !outer.lv32(&out->identifier)) {
    return false;
  }
  std::vector<std::uint8_t> cipher;
  const std::string rest = outer.rest();
  cipher.assign(rest.begin(), rest.end());
  std::vector<std::uint8_t> plainBytes;
  if (!platform::tea::decrypt(cipher, key, &plainBytes)) return false;
  const std::string plain(plainBytes.begin(), plainBytes.end());

  GatewayReader inner(plain);
  std::uint32_t zero = 0;
  std::string app;
  std::string empty2;
  std::uint16_t shortLength = 0;
  std::string shortField;
  // The head length and the third word are read but not compared with anything, and the fields
  // read into `empty` and `empty2` may hold data. The u16 length counts its own two bytes, so 2
  // means an empty field. The body must end the plaintext exactly.
  if (!inner.u32(&out->headLength) || !inner.u32(&out->firstWord) || !inner.u32(&zero) ||
      !inner.bytes(16, &app) || !inner.lv32(&empty) || !inner.lv32(&out->command) ||
      !inner.lv32(&out->cookie) || !inner.lv32(&out->extra) || !inner.lv32(&empty2) ||
      !inner.u16(&shortLength) || shortLength < 2 || !inner.bytes(shortLength - 2u, &shortField) ||
      !inner.lv32(&out->body) || inner.left() != 0) {
    return false;
  }
  // The app id is the first four bytes of the 16-byte block, lowest first: 01 02 00 00 gives
  // 0x0201 = 513. The top byte is widened before its shift so that it cannot run into an int's
  // sign bit.
  out->appId = static_cast<std::uint8_t>(app[0]) | static_cast<std::uint8_t>(app[1]) << 8 |
               static_cast<std::uint8_t>(app[2]) << 16 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(app[3])) << 24;
  return true;
}

std::string AvGatewayPeer::EncodeReply(const std::string& command, const std::string& body,
                                       const std::uint8_t key[16], std::uint32_t status,
                                       const std::string& text) {
  // The 28 in the head length below is 7 × 4: the head length itself, the first word, the status
  // written twice, and the length prefixes of text, command and cookie. For "tarsk.videoapp" with
  // no text it is 28 + 0 + 14 = 42.
  std::string innerTail =
      BE32(0) + BE32(status) + LV32(text) + LV32(command) + LV32("") + BE32(status) + LV32(body);
  // The head counts everything before the body's field.
  std::string inner =
      BE32(static_cast<std::uint32_t>(28 + text.size() + command.size())) + innerTail;
  std::string cipher = Encipher(inner, key);
  std::string head = BE32(2000) + std::string("\x02\x1E", 2) + LV32("");
  std::string frame = head + cipher;
  return BE32(static_cast<std::uint32_t>(frame.size() + 4)) + frame;
}

AvGatewayPeer::AvGatewayPeer(AvAppPeer& app) : app_(app) {
  server_.setFallback([this](const HttpRequestRecord& record) { return Serve(record); });
}

// Serving ends before the members that Serve reads are destroyed.
AvGatewayPeer::~AvGatewayPeer() { server_.stop(); }

void AvGatewayPeer::SetAppHandler(AppHandler handler) {
  std::lock_guard<std::mutex> g(mu_);
  appHandler_ = std::move(handler);
}

void AvGatewayPeer::SetVoiceReply(std::uint32_t code, const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  voiceCode_ = code;
  voiceText_ = text;
}

// The faults split here: the close and the status go to the HTTP server, and Serve reads the rest
// from faults_. mu_ is released before the server is called.
void AvGatewayPeer::SetFaults(const Faults& faults) {
  {
    std::lock_guard<std::mutex> g(mu_);
    faults_ = faults;
  }
  HttpFaults server;
  server.closeWithoutReply = faults.closeWithoutReply;
  server.status = faults.status;
  server_.setFaults(server);
}

std::vector<AvGatewayPeer::Request> AvGatewayPeer::requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

std::vector<AvGatewayPeer::Request> AvGatewayPeer::requestsOf(const std::string& command) const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<Request> out;
  for (const Request& r : requests_)
    if (r.command == command) out.push_back(r);
  return out;
}

HttpReply AvGatewayPeer::Serve(const HttpRequestRecord& record) {
  HttpReply reply;
  reply.contentType = "application/octet-stream";
  Request request;
  // Requests that fail here are not recorded, so requests() holds decoded frames only.
  if (record.method != "POST" || !DecodeRequest(record.body, TestKey(), &request)) {
    reply.status = 400;
    return reply;
  }
  request.path = record.path;
  Faults faults;
  AppHandler handler;
  std::uint32_t voiceCode = 0;
  std::string voiceText;
  {
    // Recording comes before the faults and the dispatch, so stalled requests and unknown commands
    // appear in requests() too. Working on copies lets the app handler run without mu_, so it may
    // call this peer's own getters and setters.
    std::lock_guard<std::mutex> g(mu_);
    requests_.push_back(request);
    faults = faults_;
    handler = appHandler_;
    voiceCode = voiceCode_;
    voiceText = voiceText_;
  }
  // Set before the early returns so that it combines with the stall and the garbage; if both of
  // those are set, the stall wins.
  reply.bytePerWrite = faults.bytePerWrite;
  if (faults.stall) {
    reply.body = std::string(64, 's');  // announced, never sent
    reply.cutAfter = 0;
    reply.stallAtCut = true;
    return reply;
  }
  if (faults.garbage) {
    reply.body = "this is not an SSO frame";
    return reply;
  }
  const std::uint8_t* key = faults.wrongKey ? kWrongKey : TestKey();

  std::string body;
  std::uint32_t status = 0;
  std::string text;
  if (request.command == "tarsk.videoapp" || request.command == "tarsk.videoinfo") {
    body = handler ? handler(request.command, request.body) : request.body;
  } else if (request.command == kGatewayConfigCmd) {
    AvAppPeer::Reply r = app_.Handle(AvAppPeer::kConfigCmd, request.body);
    if (r.silent) {
      reply.body = std::string(64, 's');
      reply.cutAfter = 0;
      reply.stallAtCut = true;
      return reply;
    }
    status = static_cast<std::uint32_t>(r.code);
    text = r.errMsg;
    body = r.body;
  } else if (request.command == kGatewayQualityCmd) {
    std::uint32_t type = 0;
    std::string data;
    AvAppPeer::Reply r;
    if (!AvAppPeer::ParseQuality(request.body, &type, &data)) {
      r.code = 1;
      r.errMsg = "malformed report";
    } else {
      r = app_.HandleQuality(type, data);
    }
    // A report's error code goes in the body and the frame's status stays 0, unlike the
    // configuration above, whose code and text go in the frame.
    body = VarintField(1, static_cast<std::uint32_t>(r.code)) + BytesField(2, r.errMsg);
  } else if (request.command == kGatewayVoiceCmd) {
    // The two lengths cover `head` and `rsp` alone, not the parentheses or themselves, so the
    // frame is 1 + 4 + 4 + 1 = 10 bytes longer than the two messages.
    std::string rsp = BytesField(1, VarintField(1, voiceCode) + BytesField(3, voiceText));
    std::string head = VarintField(1, 0);
    body = "(" + BE32(static_cast<std::uint32_t>(head.size())) +
           BE32(static_cast<std::uint32_t>(rsp.size())) + head + rsp + ")";
  } else if (request.command == kGatewayUploadCmd) {
    return reply;
  } else {
    reply.status = 404;
    return reply;
  }
  reply.body = EncodeReply(request.command, body, key, status, text);
  return reply;
}

}  // namespace peer::avapp
