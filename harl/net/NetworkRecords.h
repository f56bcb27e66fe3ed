#pragma once
// The plain records the framework's modules hand each other, the serialisable base and its byte
// stream, with the two encodings:
//
//   stored form (data files):  integers little-endian; a string is a u32 length + the bytes
//   network form (SSO frames): integers big-endian; a string is a u32 length that counts its
//                              own 4 bytes + the bytes; a short string the same with a u16
//
// Byte strings are std::string. Reads are bounds-checked: a read that does not fit returns
// false and leaves the position where it was.
//
// Thread safety: plain values; one owner at a time.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace harl {

class CHarlBufStream {
 public:
  explicit CHarlBufStream(std::string& buffer, std::int32_t position = 0)
      : position_(position), buffer_(buffer) {}
  virtual ~CHarlBufStream() = default;

  std::int32_t position() const { return position_; }
  void setPosition(std::int32_t p) { position_ = p; }
  std::string& buffer() { return buffer_; }
  const std::string& buffer() const { return buffer_; }
  std::int32_t remaining() const { return static_cast<std::int32_t>(buffer_.size()) - position_; }

  // Both forms.
  bool ReadBytes(void* out, std::int32_t n);
  bool ReadBytes(std::string* out, std::int32_t n);
  void WriteBytes(const void* data, std::int32_t n);

  // Stored form (little-endian).
  bool ReadU8(std::uint8_t* v) { return ReadBytes(v, 1); }
  bool ReadLE16(std::uint16_t* v);
  bool ReadLE32(std::uint32_t* v);
  bool ReadStoredString(std::string* out);
  void WriteU8(std::uint8_t v) { WriteBytes(&v, 1); }
  void WriteLE16(std::uint16_t v);
  void WriteLE32(std::uint32_t v);
  void WriteStoredString(const std::string& s);

  // Network form (big-endian).
  bool ReadBE16(std::uint16_t* v);
  bool ReadBE32(std::uint32_t* v);
  bool ReadNetString(std::string* out);
  void WriteBE16(std::uint16_t v);
  void WriteBE32(std::uint32_t v);
  void WriteNetString(const std::string& s);
  void WriteNetShortString(const std::string& s);

 private:
  std::int32_t position_;
  std::string& buffer_;
};

// The serialisable record.
class CIMSO {
 public:
  virtual ~CIMSO() = default;
  virtual void Serialize(CHarlBufStream& stream) const = 0;
  virtual std::uint32_t SerializedSize() const = 0;
  virtual bool DeSerializeL(CHarlBufStream& stream) = 0;
};

std::string SerializeToString(const CIMSO& record);
bool DeSerializeFromString(CIMSO& record, std::string& bytes);

// An account on the wire. Own stored form: u32 record length (text length + 9), type (1 byte),
// stored string.
class CVoUin {
 public:
  CVoUin() = default;
  CVoUin(std::uint8_t type, std::string uin) : type(type), uin(std::move(uin)) {}
  virtual ~CVoUin() = default;
  CVoUin(const CVoUin&) = default;
  CVoUin& operator=(const CVoUin&) = default;
  bool operator==(const CVoUin& o) const { return type == o.type && uin == o.uin; }

  virtual void Serialize(CHarlBufStream& stream) const;
  virtual std::uint32_t SerializedSize() const;
  // Refuses a record length that does not match its type and text.
  virtual bool DeSerializeL(CHarlBufStream& stream);

  std::uint8_t type = 20;
  std::string uin;
};

class CNetworkEvent {
 public:
  CNetworkEvent() = default;
  CNetworkEvent(std::string serviceCmd, CVoUin uin, std::string data)
      : serviceCmd(std::move(serviceCmd)), uin(std::move(uin)), data(std::move(data)) {}
  virtual ~CNetworkEvent() = default;
  CNetworkEvent(const CNetworkEvent&) = default;
  CNetworkEvent& operator=(const CNetworkEvent&) = default;

  std::string serviceCmd;
  CVoUin uin;
  std::string data;
};

// One SSO request inside the framework.
class CNetworkRequestSO {
 public:
  CNetworkRequestSO();
  virtual ~CNetworkRequestSO() = default;
  CNetworkRequestSO(const CNetworkRequestSO&) = default;
  CNetworkRequestSO& operator=(const CNetworkRequestSO&) = default;

  static constexpr std::uint8_t kAnswerAwaited = 0x01;
  static constexpr std::uint8_t kAnswerSameCmd = 0x04;

  CNetworkEvent event;
  std::int32_t seq = 0;
  std::int32_t timeout = 30;         // seconds
  std::int32_t initialTimeout = 30;  // seconds
  std::int32_t lastSidewayElapsed = -1;
  std::int32_t sidewayMark = 0;
  std::uint8_t answerFlag = kAnswerAwaited;
  std::int8_t sendPriority = 50;
  std::int8_t resendNum = 0;
  std::uint8_t isNotResend = 0;
  std::string msgLogStr;
  std::uint32_t createTime = 0;  // wall-clock seconds at construction
  std::uint32_t blockedTime = 0;
  std::uint32_t totalLength = 0;
  std::uint64_t sendTimeMs = 0;
  std::uint64_t recvTimeMs = 0;
  std::uint8_t sentWhileConnected = 0;
};

// One received SSO packet, reply or push.
class CNetworkResponseSO {
 public:
  CNetworkResponseSO() = default;
  virtual ~CNetworkResponseSO() = default;
  CNetworkResponseSO(const CNetworkResponseSO&) = default;
  CNetworkResponseSO& operator=(const CNetworkResponseSO&) = default;

  CNetworkEvent event;
  std::int32_t seq = 0;
  std::int32_t retCode = 0;
  std::string errMsg;
};

class CHttpRequestSO {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  CHttpRequestSO() = default;
  virtual ~CHttpRequestSO() = default;
  CHttpRequestSO(const CHttpRequestSO&) = default;
  CHttpRequestSO& operator=(const CHttpRequestSO&) = default;

  // method: 1 POST, 0 GET.
  void Set(std::int32_t method, std::string url, const Headers& headers, std::string body);

  std::int32_t seq = 0;
  std::int32_t timeout = 30;  // seconds
  std::string cmd;
  std::int32_t method = 0;
  std::string url;
  Headers headers;
  std::string body;
  std::string description;
};

class CHttpResponseSO {
 public:
  CHttpResponseSO() = default;
  CHttpResponseSO(std::int32_t seq, std::int32_t errorCode, std::string errorText, std::string body)
      : seq(seq), body(std::move(body)), errorCode(errorCode), errorText(std::move(errorText)) {}
  virtual ~CHttpResponseSO() = default;
  CHttpResponseSO(const CHttpResponseSO&) = default;
  CHttpResponseSO& operator=(const CHttpResponseSO&) = default;

  std::int32_t seq = 0;
  std::string body;
  std::int32_t errorCode = 0;
  std::string errorText;
};

}  // namespace harl
