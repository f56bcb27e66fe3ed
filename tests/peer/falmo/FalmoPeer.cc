/*
 * Plays the server side of a framed protobuf protocol, with faults a test can switch on. Received
 * bytes go through FrameCutter, which holds partial frames until they are complete; receive then
 * parses and checks each head, decrypts the abstract if the part carries one, and passes the
 * request to answer, which picks the reply by command name. Uploads collect in uploads_ by session
 * until every byte is there and the MD5 matches. Failed checks are noted in errors_, and requests
 * that pass the checks in receive are kept in seen_, even when a fault leaves them unanswered.
 */
#include "tests/peer/falmo/FalmoPeer.h"

#include <algorithm>
#include <cstring>

#include "platform/Crypto.h"

#include "platform/Tea.h"
#include "tests/peer/detail/ProtoWire.h"

namespace peer::falmo {
namespace {

using detail::BytesField;
using detail::VarintField;

// The caller must make sure that four bytes exist at `at`; nothing is checked here.
uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t{static_cast<unsigned char>(s[at])} << 24) |
         (uint32_t{static_cast<unsigned char>(s[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(s[at + 2])} << 8) |
         uint32_t{static_cast<unsigned char>(s[at + 3])};
}

std::string putBe32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string intField(uint32_t field, int32_t v) {
  // Sign extension to 64 bits is how protobuf encodes a negative int32: -2 takes ten varint bytes,
  // not five.
  return VarintField(field, static_cast<uint64_t>(static_cast<int64_t>(v)));
}

void keyBytes(const std::string& key, uint8_t out[16]) {
  std::memset(out, 0, 16);
  // Only the first 16 bytes of a longer key count, and a shorter key is not copied at all.
  if (key.size() >= 16) std::memcpy(out, key.data(), 16);
}

// Where the session ticket and the encrypted abstract sit in each request part.
struct PartLayout {
  uint32_t ticketField;
  uint32_t ukeyField;  // 0: none
};

// Part 21, for example, has its ticket in field 1 and the encrypted abstract in field 2. A
// ticketField of 0 makes receive skip the ticket check, so a part number not listed here passes
// without one.
PartLayout layoutOf(uint32_t part) {
  switch (part) {
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
      return {2, 3};
    case 4:
      return {1, 0};
    case 21:
      return {1, 2};
    default:
      return {0, 0};
  }
}

}  // namespace

// ---- cutter

bool FrameCutter::feed(const std::string& bytes) {
  // An error is final: once the stream has lost its framing, later bytes are refused too, and each
  // further receive notes the error again.
  if (!error_.empty()) return false;
  tail_ += bytes;
  size_t at = 0;
  // Ten bytes is the smallest frame: the marker, two lengths and the closing marker around an
  // empty head and body.
  while (tail_.size() - at >= 10) {
    if (tail_[at] != '(') {
      error_ = "first byte is not '('";
      return false;
    }
    // The lengths are widened to 64 bits so that their sum cannot wrap. With h = 2 and b = 3 the
    // total is 15: the head starts at offset 9, the body at 11, and ')' is at 14.
    const uint64_t h = be32(tail_, at + 1), b = be32(tail_, at + 5);
    const uint64_t total = h + b + 10;
    if (total > kMaxFrame) {
      error_ = "frame declares more than 1 MiB";
      return false;
    }
    // An incomplete frame stays in tail_ and its lengths are read again on the next feed. The size
    // limit is tested first, so an oversized frame is refused without waiting for its bytes.
    if (tail_.size() - at < total) break;
    if (tail_[at + total - 1] != ')') {
      error_ = "last byte is not ')'";
      return false;
    }
    frames_.push_back({tail_.substr(at + 9, h), tail_.substr(at + 9 + h, b)});
    at += total;
  }
  // Whole frames are removed in one go after the loop; until then `at` marks where the next one
  // starts.
  tail_.erase(0, at);
  return true;
}

// Moving the vector out leaves frames_ empty, so a frame is handed over only once.
std::vector<Frame> FrameCutter::take() { return std::move(frames_); }

// ---- fields

uint64_t Fields::u(uint32_t n) const {
  auto it = ints.find(n);
  return it == ints.end() ? 0 : it->second;
}

std::string Fields::s(uint32_t n) const {
  auto it = bytes.find(n);
  return it == bytes.end() ? std::string() : it->second;
}

std::vector<std::string> Fields::all(uint32_t n) const {
  std::vector<std::string> out;
  auto [a, b] = bytes.equal_range(n);
  for (auto it = a; it != b; ++it) out.push_back(it->second);
  return out;
}

// Adds to *out without clearing it, so callers pass a fresh Fields. Fixed-size fields (wire types
// 1 and 5) are stepped over and not kept; on malformed input the fields read before the fault
// remain.
bool parseFields(const std::string& message, Fields* out) {
  detail::ProtoReader r(message);
  while (!r.done()) {
    uint32_t n = 0;
    int type = 0;
    uint64_t v = 0;
    std::string b;
    if (!r.field(&n, &type, &v, &b)) return false;
    if (type == 0) out->ints.emplace(n, v);
    if (type == 2) out->bytes.emplace(n, std::move(b));
  }
  return true;
}

bool parseReqHead(const std::string& head, ReqHead* out) {
  Fields f;
  if (!parseFields(head, &f)) return false;
  // Field 1 is the common head, and every other length-delimited field is taken as a command part
  // under its number. Varints at the top level of the head are ignored.
  for (const auto& [n, b] : f.bytes) {
    if (n == 1) {
      Fields c;
      if (!parseFields(b, &c)) return false;
      out->hasComm = true;
      out->comm.appid = static_cast<uint32_t>(c.u(1));
      out->comm.tinyid = c.s(2);
      out->comm.command = c.s(3);
      out->comm.seq = static_cast<uint32_t>(c.u(4));
      out->comm.retryTimes = static_cast<uint32_t>(c.u(5));
      out->comm.appVer = c.s(6);
      out->comm.loginTicket = c.s(7);
      out->comm.hasPkgFlag = c.has(8);
      out->comm.hasUserdata = c.has(9);
    } else {
      out->parts[n] = b;
    }
  }
  return true;
}

bool decryptWith(const std::string& cipher, const std::string& key, std::string* plain) {
  uint8_t k[16];
  keyBytes(key, k);
  std::string out(cipher.size(), '\0');
  // n goes in as the size of the buffer, which is as long as the cipher text, and the output is
  // then cut to the value that comes back. *plain is left alone on failure.
  size_t n = out.size();
  if (!platform::tea::decrypt(reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size(), k,
                              reinterpret_cast<uint8_t*>(out.data()), &n)) {
    return false;
  }
  out.resize(n);
  *plain = std::move(out);
  return true;
}

std::string encryptWith(const std::string& plain, const std::string& key) {
  uint8_t k[16];
  keyBytes(key, k);
  std::string out(platform::tea::encryptedLength(plain.size()), '\0');
  platform::tea::encrypt(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), k,
                         reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// ---- builders

std::string buildFrame(const std::string& head, const std::string& body) {
  return rawFrame('(', static_cast<uint32_t>(head.size()), static_cast<uint32_t>(body.size()), head,
                  body, ')');
}

// The lengths and markers are written as given and not compared with head and body, which lets
// spoil build frames that lie about themselves.
std::string rawFrame(char start, uint32_t headLen, uint32_t bodyLen, const std::string& head,
                     const std::string& body, char end) {
  return std::string(1, start) + putBe32(headLen) + putBe32(bodyLen) + head + body +
         std::string(1, end);
}

std::string rspCommHead(uint32_t seq, const std::string& command) {
  return VarintField(4, seq) + BytesField(3, command);
}

std::string rspHead(uint32_t seq, const std::string& command, uint32_t partField,
                    const std::string& part, bool withComm) {
  std::string head;
  // Leaving out field 1 gives a reply with no sequence number or command for the client to match
  // it by.
  if (withComm) head += BytesField(1, rspCommHead(seq, command));
  if (partField != 0) head += BytesField(partField, part);
  return head;
}

std::string uploadRspPart(const UploadReply& r) {
  std::string p = intField(2, r.ret);
  if (!r.error.empty()) p += BytesField(3, r.error);
  // The optional fields are written whenever they are set, even to 0, so a test can tell a zero
  // from an absent field.
  if (r.flag) p += VarintField(4, *r.flag);
  if (r.nextOffset) p += VarintField(5, *r.nextOffset);
  if (r.enDownloadInfo) p += BytesField(6, *r.enDownloadInfo);
  if (r.rejectRetry) p += VarintField(7, 1);
  return p;
}

std::string applyDownloadRspPart(int32_t ret, const std::string& error,
                                 const std::optional<std::string>& enDownloadInfo,
                                 bool rejectRetry) {
  std::string p = intField(2, ret);
  if (!error.empty()) p += BytesField(3, error);
  if (enDownloadInfo) p += BytesField(4, *enDownloadInfo);
  if (rejectRetry) p += VarintField(5, 1);
  return p;
}

std::string picDownRspPart(int32_t ret, const std::string& error, std::optional<uint64_t> picSize) {
  std::string p = intField(1, ret);
  if (!error.empty()) p += BytesField(2, error);
  if (picSize) p += VarintField(4, *picSize);
  return p;
}

std::string passThroughRspPart(int32_t ret, const std::string& error, bool rejectRetry) {
  std::string p = intField(1, ret);
  if (!error.empty()) p += BytesField(2, error);
  if (rejectRetry) p += VarintField(3, 1);
  return p;
}

std::string picUploadAbstract(const std::string& uuid, std::optional<uint32_t> format,
                              const std::vector<UrlItem>& items) {
  std::string a;
  for (const auto& i : items) {
    std::string d;
    if (i.type) d += VarintField(1, *i.type);
    // url, size, width and height are written even when empty or zero; only type and downloadFlag
    // can be absent.
    d += BytesField(2, i.url) + VarintField(3, i.size) + VarintField(4, i.width) +
         VarintField(5, i.height);
    if (i.downloadFlag) d += VarintField(21, *i.downloadFlag);
    a += BytesField(1, d);
  }
  if (!uuid.empty()) a += BytesField(2, uuid);
  if (format) a += VarintField(3, *format);
  return a;
}

std::string fileUploadAbstract(const std::optional<std::string>& uuid, const std::string& url,
                               std::optional<uint64_t> size, std::optional<uint32_t> flag) {
  std::string a;
  if (uuid) a += BytesField(1, *uuid);
  if (!url.empty()) a += BytesField(2, url);
  if (size) a += VarintField(3, *size);
  if (flag) a += VarintField(21, *flag);
  return a;
}

std::string videoUploadAbstract(const std::optional<std::string>& uuid, const std::string& url,
                                uint64_t size, const std::optional<std::string>& thumbUuid,
                                const std::string& thumbUrl, uint64_t thumbSize, uint32_t flag) {
  std::string a;
  // url and size go with the uuid: without a uuid all three are left out. The thumbnail's fields
  // 11 to 13 work the same way.
  if (uuid) a += BytesField(1, *uuid) + BytesField(2, url) + VarintField(3, size);
  if (thumbUuid)
    a += BytesField(11, *thumbUuid) + BytesField(12, thumbUrl) + VarintField(13, thumbSize);
  a += VarintField(21, flag);
  return a;
}

std::string applyDownloadAbstract(const std::vector<UrlItem>& items) {
  std::string a;
  for (const auto& i : items) {
    std::string d;
    if (i.type) d += VarintField(1, *i.type);
    // The numbers differ from those in picUploadAbstract: here uuid is field 2, which moves url to
    // 3 and size to 4.
    d += BytesField(2, i.uuid) + BytesField(3, i.url) + VarintField(4, i.size);
    a += BytesField(1, d);
  }
  return a;
}

// Gives one string per byte, so "abc" becomes three pieces, which suits feeding a reader one byte
// at a time.
std::vector<std::string> splitBytes(const std::string& bytes) {
  std::vector<std::string> out;
  for (char c : bytes) out.emplace_back(1, c);
  return out;
}

// ---- the service

std::string FalmoPeer::receive(const std::string& bytes) {
  // A framing error ends the whole call with no reply, whereas a bad request further down is only
  // skipped and the other frames of the batch are still answered.
  if (!cutter_.feed(bytes)) {
    errors_.push_back("stream: " + cutter_.error());
    return {};
  }
  std::string out;
  for (const Frame& f : cutter_.take()) {
    Seen s;
    s.body = f.body;
    if (!parseReqHead(f.head, &s.head)) {
      errors_.push_back("head does not parse");
      continue;
    }
    if (!s.head.hasComm) {
      errors_.push_back("no comm head");
      continue;
    }
    // A different version is noted, but the request is still answered, unlike the checks below
    // that skip it.
    if (s.head.comm.appVer != "2.4") errors_.push_back("app version " + s.head.comm.appVer);
    if (s.head.comm.loginTicket != loginTicket_) {
      errors_.push_back("login ticket");
      continue;
    }
    if (s.head.parts.size() > 1) {
      errors_.push_back("more than one command part");
      continue;
    }
    if (!s.head.parts.empty()) {
      const auto& [number, bytesOfPart] = *s.head.parts.begin();
      Fields p;
      if (!parseFields(bytesOfPart, &p)) {
        errors_.push_back("part does not parse");
        continue;
      }
      const PartLayout layout = layoutOf(number);
      if (layout.ticketField != 0 && p.s(layout.ticketField) != ticket_) {
        errors_.push_back("session ticket");
        continue;
      }
      // The abstract is optional: when the field is absent, s.abstract stays empty and the request
      // goes on.
      if (layout.ukeyField != 0 && p.has(layout.ukeyField) &&
          !decryptWith(p.s(layout.ukeyField), key_, &s.abstract)) {
        errors_.push_back("ukey does not decrypt");
        continue;
      }
    }
    out += answer(s);
    // Stored only after answer has read it, because the move empties s.
    seen_.push_back(std::move(s));
  }
  return out;
}

// Walks the ranges in ascending order of their start and stops at the first gap: with 0-100 and
// 200-300 held, the answer is 100. With no range at 0 it is 0.
uint64_t UploadState::firstMissing() const {
  uint64_t at = 0;
  for (const auto& [begin, end] : ranges) {
    if (begin > at) break;
    if (end > at) at = end;
  }
  return at;
}

const UploadState* FalmoPeer::upload(uint64_t sessionId) const {
  auto it = uploads_.find(sessionId);
  return it == uploads_.end() ? nullptr : &it->second;
}

// Handles only the faults of the outer frame. A missing common head and a wrong key are applied
// earlier, while the head and the abstract are built.
std::string FalmoPeer::spoil(const std::string& head, const std::string& body) {
  switch (faults_.reply) {
    case PeerFaults::Reply::kBadMarkers:
      return rawFrame('[', static_cast<uint32_t>(head.size()), static_cast<uint32_t>(body.size()),
                      head, body, ']');
    case PeerFaults::Reply::kOversized:
      // The declared body length alone equals the limit, so with the head and the ten framing
      // bytes the total always exceeds it.
      return rawFrame('(', static_cast<uint32_t>(head.size()), static_cast<uint32_t>(kMaxFrame),
                      head, body, ')');
    default:
      return buildFrame(head, body);
  }
}

namespace {

std::string falmoMd5Of(const std::string& s) {
  const auto d = platform::crypto::md5(s);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// Caps the size a client may declare, since answerUpload allocates the whole file on the first
// segment.
constexpr uint64_t kFalmoMaxUploadBytes = 64ull * 1024 * 1024;

}  // namespace

std::string FalmoPeer::answerUpload(const Seen& s, const Fields& part, const Fields& abs) {
  const std::string& cmd = s.head.comm.command;
  const uint32_t seq = s.head.comm.seq;
  const bool withComm = faults_.reply != PeerFaults::Reply::kNoCommHead;
  // The wrong key has exactly 16 characters, so keyBytes copies it in full and the client receives
  // an abstract encrypted under a key other than key_.
  const std::string key = faults_.reply == PeerFaults::Reply::kWrongKey ? "wrong-key-wrong-" : key_;
  const uint32_t partField = cmd == "IMFALMO.PicUp"    ? kPicUpRsp
                             : cmd == "IMFALMO.FileUp" ? kFileUpRsp
                             : cmd == "IMFALMO.PttUp"  ? kPttUpRsp
                                                       : kVideoUpRsp;
  // Dropping and failing come before any check or bookkeeping, so such a segment leaves no trace
  // in uploads_ and a resend is handled as if it were the first.
  if (faults_.dropUploads > 0) {
    --faults_.dropUploads;
    return {};
  }
  UploadReply up;
  // Captures `up` by reference, so each return path fills in its fields first and then calls this
  // to encode them.
  auto reply = [&] { return spoil(rspHead(seq, cmd, partField, uploadRspPart(up), withComm), {}); };
  auto refuse = [&](const std::string& why) {
    errors_.push_back(why);
    up.ret = -2;
    up.error = why;
    return reply();
  };
  if (faults_.failTimes > 0) {
    --faults_.failTimes;
    up.ret = faults_.failRet;
    up.error = "refused";
    up.rejectRetry = faults_.rejectRetry;
    return reply();
  }
  const uint64_t session = abs.u(6), offset = part.u(4), size = part.u(5), fileSize = abs.u(5);
  if (size != s.body.size()) return refuse("datasize");
  if (falmoMd5Of(s.body) != abs.s(7)) return refuse("segment md5");
  // offset is tested before the subtraction, which therefore cannot wrap below zero. For a file of
  // 100 bytes, offset 80 with size 30 is refused because 30 > 20.
  if (fileSize > kFalmoMaxUploadBytes || offset > fileSize || size > fileSize - offset) {
    return refuse("range");
  }
  UploadState& st = uploads_[session];
  // Zero counts as not set yet: the first segment fixes the file size, and a later one that
  // declares another size is refused.
  if (st.fileSize == 0) st.fileSize = fileSize;
  if (st.fileSize != fileSize) return refuse("file size changed");
  if (st.data.size() != fileSize) st.data.resize(fileSize);
  st.fileMd5 = abs.s(4);
  // size equals the body length, as checked above, so the replacement keeps data at fileSize
  // bytes.
  st.data.replace(offset, size, s.body);
  if (size > 0) {
    uint64_t begin = offset, end = offset + size;
    for (auto it = st.ranges.begin(); it != st.ranges.end();) {
      // The inclusive comparisons also join ranges that merely touch: with 0-100 and 200-300 held,
      // a segment 100-200 leaves the single range 0-300. A resent segment merges into what is
      // there, so segments may come twice or in any order.
      if (it->first <= end && it->second >= begin) {
        begin = std::min(begin, it->first);
        end = std::max(end, it->second);
        it = st.ranges.erase(it);
      } else {
        ++it;
      }
    }
    st.ranges[begin] = end;
  }
  const uint64_t next = st.firstMissing();
  up.nextOffset = next;
  // While bytes are missing, the reply carries only the next offset; flag and download info appear
  // once the file is complete.
  if (next < fileSize) return reply();
  // Claims that nothing has arrived although every byte is held. The ranges are kept, so any valid
  // segment sent afterwards reaches this point again.
  if (faults_.notCompleteTimes > 0) {
    --faults_.notCompleteTimes;
    up.nextOffset = 0;
    return reply();
  }
  // The expected digest is the one from the latest segment, because fileMd5 is overwritten each
  // time.
  if (falmoMd5Of(st.data) != st.fileMd5) return refuse("file md5");
  st.complete = true;
  up.flag = 1;
  const std::string uuid = "uuid-" + std::to_string(session);
  const std::string url = faults_.emptyUrl ? "" : "http://127.0.0.1/falmo/" + uuid;
  if (cmd == "IMFALMO.PicUp") {
    up.enDownloadInfo = encryptWith(picUploadAbstract(uuid, 1, {{1, url, fileSize, 0, 0, 0, {}}}), key);
  } else if (cmd == "IMFALMO.VideoUp") {
    up.enDownloadInfo = encryptWith(
        videoUploadAbstract(uuid, url, fileSize, uuid + "-thumb", url, 0, 0), key);
  } else {
    up.enDownloadInfo = encryptWith(fileUploadAbstract(uuid, url, fileSize, 0), key);
  }
  return reply();
}

std::string FalmoPeer::answer(const Seen& s) {
  const std::string& cmd = s.head.comm.command;
  const uint32_t seq = s.head.comm.seq;
  // Recorded before the faults are looked at, so a log body is kept even when its reply is
  // dropped.
  if (cmd == "IMFALMO.LogUp") logBodies_.push_back(s.body);
  // A dropSeq of 0 means no request is singled out. An empty return sends nothing for this frame,
  // while the others in the batch still get their replies.
  if (faults_.neverAnswer || (faults_.dropSeq != 0 && seq == faults_.dropSeq)) return {};
  if (faults_.dropLogs && cmd == "IMFALMO.LogUp") return {};
  Fields part, abs;
  // receive has already parsed this part successfully; a request without one leaves `part` empty,
  // and its numbers read as 0.
  if (!s.head.parts.empty()) parseFields(s.head.parts.begin()->second, &part);
  parseFields(s.abstract, &abs);
  const bool withComm = faults_.reply != PeerFaults::Reply::kNoCommHead;
  const std::string key = faults_.reply == PeerFaults::Reply::kWrongKey ? "wrong-key-wrong-" : key_;

  if (cmd == "IMFALMO.PicUp" || cmd == "IMFALMO.FileUp" || cmd == "IMFALMO.VideoUp" ||
      cmd == "IMFALMO.PttUp") {
    return answerUpload(s, part, abs);
  }
  if (cmd == "IMFALMO.ApplyDownload") {
    std::vector<UrlItem> items;
    // Field 2 repeats once per wanted file, and each gives one item in the reply, with a URL built
    // from its uuid.
    for (const auto& info : abs.all(2)) {
      Fields i;
      parseFields(info, &i);
      UrlItem item;
      item.type = static_cast<uint32_t>(i.u(3));
      item.uuid = i.s(4);
      item.url = faults_.emptyUrl ? "" : "http://127.0.0.1/falmo/" + i.s(4);
      items.push_back(item);
    }
    return spoil(rspHead(seq, cmd, kApplyDownloadRsp,
                         applyDownloadRspPart(0, "", encryptWith(applyDownloadAbstract(items), key),
                                              false),
                         withComm),
                 {});
  }
  if (cmd == "IMFALMO.PicDown") {
    const std::string url = abs.s(3);
    auto it = files_.find(url);
    // An unregistered URL still gets a picture, whose bytes follow from the URL, so a test can
    // work out what to expect.
    const std::string picture = it != files_.end() ? it->second : "picture:" + url;
    // Clamped because substr throws when the start lies past the end; an offset beyond the picture
    // gives an empty body.
    const uint64_t offset = std::min<uint64_t>(part.u(4), picture.size());
    // A length of 0 means the rest of the picture. For 100 bytes, offset 80 and length 50 return
    // the last 20, while the reply still reports the full size of 100.
    const std::string body = picture.substr(offset, part.u(5) ? part.u(5) : picture.size());
    return spoil(rspHead(seq, cmd, kPicDownRsp, picDownRspPart(0, "", picture.size()), withComm),
                 body);
  }
  // Chosen by part number, not by command name, so it comes after the named commands; the body is
  // sent back unchanged.
  if (s.head.parts.count(4)) {
    return spoil(rspHead(seq, cmd, kPassThroughRsp, passThroughRspPart(0, "", false), withComm),
                 s.body);
  }
  // Echo, detect and log: the picture reply part with the common fields only.
  return spoil(rspHead(seq, cmd, kPicUpRsp, uploadRspPart(UploadReply{}), withComm), {});
}

}  // namespace peer::falmo
