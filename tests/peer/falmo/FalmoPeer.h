#pragma once
// The transfer service's side of the engine's framed protocol, for tests: a frame cutter, the
// request-head checks, and reply builders per command, plus raw fault builders. Written apart from
// the engine: it shares only the TEA core, and reads and writes protobuf by field number through
// the peers' ProtoWire.
//
// Frame: '(' | head length H (BE32) | body length B (BE32) | head | body | ')'; the cutter accepts
// 10 bytes to 1 MiB, computes totals in 64 bits and keeps an incomplete tail.
//
// Request head (FalmoReqHead): 1 CommHead (1 appid, 2 tiny id, 3 command, 4 seq, 5 retry times,
// 6 app version, 7 login ticket); command parts 2 pic up, 3 pic down, 4 pass-through, 5 file up,
// 6 video up, 7 ptt up, 21 apply download. Reply head (FalmoRspHead): the same numbers.
//
// Thread safety: a FalmoPeer is used by one thread at a time; the free functions are reentrant.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace peer::falmo {

inline constexpr uint64_t kMaxFrame = 1024 * 1024;

struct Frame {
  std::string head;
  std::string body;
};

class FrameCutter {
 public:
  // False once the stream is bad (then every later feed is false too); `error` says why.
  bool feed(const std::string& bytes);
  std::vector<Frame> take();
  size_t pendingBytes() const { return tail_.size(); }
  const std::string& error() const { return error_; }

 private:
  std::string tail_;
  std::vector<Frame> frames_;
  std::string error_;
};

// A message's fields by number: varints (and bools) in `ints`, length-delimited in `bytes`.
struct Fields {
  std::multimap<uint32_t, uint64_t> ints;
  std::multimap<uint32_t, std::string> bytes;
  bool has(uint32_t n) const { return ints.count(n) || bytes.count(n); }
  uint64_t u(uint32_t n) const;
  std::string s(uint32_t n) const;
  std::vector<std::string> all(uint32_t n) const;
};
bool parseFields(const std::string& message, Fields* out);

struct CommHead {
  uint32_t appid = 0;
  std::string tinyid;
  std::string command;
  uint32_t seq = 0;
  uint32_t retryTimes = 0;
  std::string appVer;
  std::string loginTicket;
  bool hasPkgFlag = false;
  bool hasUserdata = false;
};

struct ReqHead {
  bool hasComm = false;
  CommHead comm;
  std::map<uint32_t, std::string> parts;  // command part number → its bytes
};
bool parseReqHead(const std::string& head, ReqHead* out);

// The padded 16-round TEA under the first 16 bytes of `key` (zero key when shorter).
bool decryptWith(const std::string& cipher, const std::string& key, std::string* plain);
std::string encryptWith(const std::string& plain, const std::string& key);

// ---- reply builders

std::string buildFrame(const std::string& head, const std::string& body = {});
// Raw frame with any marker and length fields (faults).
std::string rawFrame(char start, uint32_t headLen, uint32_t bodyLen, const std::string& head,
                     const std::string& body, char end);
std::string rspCommHead(uint32_t seq, const std::string& command);
// FalmoRspHead with the common head (unless `withComm` is false) and one part.
std::string rspHead(uint32_t seq, const std::string& command, uint32_t partField,
                    const std::string& part, bool withComm = true);

struct UploadReply {
  int32_t ret = 0;
  std::string error;
  std::optional<uint32_t> flag;
  std::optional<uint64_t> nextOffset;
  std::optional<std::string> enDownloadInfo;
  bool rejectRetry = false;
};
std::string uploadRspPart(const UploadReply& r);
std::string applyDownloadRspPart(int32_t ret, const std::string& error,
                                 const std::optional<std::string>& enDownloadInfo,
                                 bool rejectRetry);
std::string picDownRspPart(int32_t ret, const std::string& error, std::optional<uint64_t> picSize);
std::string passThroughRspPart(int32_t ret, const std::string& error, bool rejectRetry);

struct UrlItem {
  std::optional<uint32_t> type;
  std::string url;
  uint64_t size = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  std::optional<uint32_t> downloadFlag;
  std::string uuid;  // apply-download items
};
std::string picUploadAbstract(const std::string& uuid, std::optional<uint32_t> format,
                              const std::vector<UrlItem>& items);
// File (fields 1, 2, 3, 21) and ptt abstracts share their layout; empty strings and absent
// options leave their fields out.
std::string fileUploadAbstract(const std::optional<std::string>& uuid, const std::string& url,
                               std::optional<uint64_t> size, std::optional<uint32_t> flag);
std::string videoUploadAbstract(const std::optional<std::string>& uuid, const std::string& url,
                                uint64_t size, const std::optional<std::string>& thumbUuid,
                                const std::string& thumbUrl, uint64_t thumbSize, uint32_t flag);
std::string applyDownloadAbstract(const std::vector<UrlItem>& items);

// Part field numbers of the reply head.
enum RspPart : uint32_t {
  kPicUpRsp = 2,
  kPicDownRsp = 3,
  kPassThroughRsp = 4,
  kFileUpRsp = 5,
  kVideoUpRsp = 6,
  kPttUpRsp = 7,
  kApplyDownloadRsp = 21,
};

// A transfer service in process: checks each request frame and answers it, keeping state:
//   uploads per file session id: the byte ranges received (each segment's MD5 and datasize
//     checked; a bad one answers ret -2), the next offset (first missing byte), and, once every
//     byte is in and the file MD5 checks, uint32_flag 1 with the encrypted abstract (uuid, url,
//     size); state can be preloaded for resumes;
//   stored files for PicDown (picsize, then the bytes at the asked offset);
//   ApplyDownload (one url per asked uuid), pass-through echo, Echo/Detect/LogUp (the LogUp
//     bodies are kept).
// Faults (`PeerFaults`) bend the answers; each applies from the moment it is set.
struct PeerFaults {
  uint32_t dropSeq = 0;              // never answer this sequence (every time it comes)
  uint32_t dropUploads = 0;          // leave the next this many upload segments unanswered
  int32_t failRet = 0;               // answer data commands with this ret ...
  uint32_t failTimes = 0;            // ... this many times (0: never)
  bool rejectRetry = false;          // ... with bool_isreject_retry set
  uint32_t notCompleteTimes = 0;     // answer "not complete, next offset 0" after all bytes
  bool emptyUrl = false;             // completed uploads and applied downloads carry no url
  bool neverAnswer = false;          // record requests, answer nothing
  bool dropLogs = false;             // record report uploads, answer none of them
  enum class Reply { kGood, kWrongKey, kBadMarkers, kNoCommHead, kOversized };
  Reply reply = Reply::kGood;        // how every reply frame is spoiled
};

struct UploadState {
  uint64_t fileSize = 0;
  std::string fileMd5;                       // raw 16 bytes, from the requests
  std::map<uint64_t, uint64_t> ranges;       // start → end, merged
  std::string data;                          // the bytes received, placed by offset
  bool complete = false;
  uint64_t firstMissing() const;
};

class FalmoPeer {
 public:
  FalmoPeer(std::string sessionKey, std::string sessionTicket, std::string loginTicket)
      : key_(std::move(sessionKey)),
        ticket_(std::move(sessionTicket)),
        loginTicket_(std::move(loginTicket)) {}

  // Feeds request bytes; returns the reply bytes for every complete, valid request. A request
  // that fails a check gets no reply and its reason is kept in `errors`.
  std::string receive(const std::string& bytes);
  const std::vector<std::string>& errors() const { return errors_; }
  // Every accepted request, in order, with its decrypted abstract (empty when none).
  struct Seen {
    ReqHead head;
    std::string body;
    std::string abstract;
  };
  const std::vector<Seen>& seen() const { return seen_; }

  void setFaults(const PeerFaults& faults) { faults_ = faults; }
  // Upload state of a file session, e.g. ranges already received (with their bytes) for a resume.
  void preloadUpload(uint64_t sessionId, UploadState state) { uploads_[sessionId] = std::move(state); }
  const UploadState* upload(uint64_t sessionId) const;
  // The bytes PicDown serves for `url`.
  void storeFile(const std::string& url, std::string bytes) { files_[url] = std::move(bytes); }
  const std::vector<std::string>& logBodies() const { return logBodies_; }

 private:
  std::string answer(const Seen& s);
  std::string answerUpload(const Seen& s, const Fields& part, const Fields& abs);
  std::string spoil(const std::string& head, const std::string& body);

  std::string key_;
  std::string ticket_;
  std::string loginTicket_;
  FrameCutter cutter_;
  std::vector<std::string> errors_;
  std::vector<Seen> seen_;
  PeerFaults faults_;
  std::map<uint64_t, UploadState> uploads_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> logBodies_;
};

// The bytes split into pieces of one byte each.
std::vector<std::string> splitBytes(const std::string& bytes);

}  // namespace peer::falmo
