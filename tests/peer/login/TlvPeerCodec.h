#pragma once
// The login peer's own view of the ticket-login tag-length-value fields, written apart from the
// client's codec (only the cipher is shared): decoders for every field a client request carries,
// encoders for every field a reply carries (0x119 enciphered, 0x161 plain), and a reply-list
// builder whose raw mode writes any count or length field as given, however wrong.
//
// Wire: TLV = tag u16 | length u16 | value; list = count u16 | TLVs. Big-endian throughout.
//
// Threads: plain functions and values; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace peer::login {

using Bytes = std::vector<std::uint8_t>;

// ---- value building and parsing -------------------------------------------------------------

// Appends the low `n` bytes of `v`, most significant first.
void putBigEndian(Bytes* out, std::uint64_t v, int n);
class ValueWriter {
 public:
  ValueWriter& u8(std::uint8_t v);
  ValueWriter& u16(std::uint16_t v);
  ValueWriter& u32(std::uint32_t v);
  ValueWriter& u64(std::uint64_t v);
  ValueWriter& raw(const Bytes& b);
  ValueWriter& raw(const std::string& s);
  ValueWriter& lv16(const Bytes& b);
  ValueWriter& lv16(const std::string& s);
  ValueWriter& lv8(const std::string& s);
  Bytes take() { return std::move(out_); }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
};

// A bounds-checked big-endian reader over bytes it does not own (they must outlive it).
class ValueParser {
 public:
  explicit ValueParser(const Bytes& b) : ValueParser(b.data(), b.size()) {}
  ValueParser(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}
  bool u8(std::uint8_t* v);
  bool u16(std::uint16_t* v);
  bool u32(std::uint32_t* v);
  bool u64(std::uint64_t* v);
  bool raw(std::size_t n, Bytes* out);
  bool lv16(Bytes* out);
  bool lv16(std::string* out);
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  // Where the next read starts.
  const std::uint8_t* at() const { return p_; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

struct Tlv {
  std::uint16_t tag = 0;
  Bytes value;
  // Raw mode: the length field written instead of the value's size.
  std::optional<std::uint16_t> lengthOverride;
};

Bytes encodeTlv(const Tlv& tlv);

// A TLV list: count (or `countOverride`) then the TLVs.
Bytes encodeList(const std::vector<Tlv>& tlvs, std::optional<std::uint16_t> countOverride = {});

// Parses a list whose entries all fit; nothing on any shortfall.
std::optional<std::vector<Tlv>> parseList(const Bytes& list);
// A request body: sub-command u16, then a list.
struct RequestBody {
  std::uint16_t subCmd = 0;
  std::vector<Tlv> tlvs;
};
std::optional<RequestBody> parseRequestBody(const Bytes& body);

// ---- request fields (client to server) ------------------------------------------------------
struct Req0x100 {
  std::uint16_t dbBufVer;
  std::uint32_t ssoVer, appId, subAppId, appClientVer, getSig;
};
struct Req0x18 {
  std::uint16_t pingVer;
  std::uint32_t ssoVer, appId, appClientVer;
  std::uint64_t uin;
  std::uint16_t redirectCount, resvLen;
};
struct Req0x107 {
  std::uint16_t picType;
  std::uint8_t capType;
  std::uint16_t picSize;
  std::uint8_t picRetType;
};
struct Req0x116 {
  std::uint8_t ver;
  std::uint32_t miscBitmap, getAppSig;
  std::vector<std::uint32_t> appids;
};
struct Req0x141 {
  std::uint16_t dataVer;
  std::string op;
  std::uint16_t netType, resvLen;
};
struct Req0x142 {
  std::uint16_t idVer;
  std::string identifier;
};
struct Req0x147 {
  std::uint32_t appVerId;
  std::string appVer, appSig;
};
struct Req0x8 {
  std::uint16_t tzVer;
  std::uint32_t localeId;
  std::uint16_t tzOffset;
};
struct Req0x509 {
  std::string packageName;  // behind 16 zero bytes
};
struct Req0x128 {
  std::uint16_t ver;
  std::uint8_t newInstall, readGuid, guidChg, guidSrc, readFailFlag, devChgFlag, resvFlag;
  std::string deviceType;
  Bytes guid;
};
struct Req0x124 {
  std::string os, osVer;
  std::uint16_t netInfo;
  std::string netDetail, addr;
};
struct Req0x2 {
  std::uint16_t picSigVer;
  std::string code;
  Bytes encryptKey;
};
struct Req0x127 {
  std::uint16_t ver;
  std::string code;
  Bytes randData;
};
// Every decoder wants the whole value consumed exactly (a client never sends trailing bytes).
std::optional<Req0x100> decodeReq0x100(const Bytes& v);
std::optional<Req0x18> decodeReq0x18(const Bytes& v);
std::optional<Req0x107> decodeReq0x107(const Bytes& v);
std::optional<Req0x116> decodeReq0x116(const Bytes& v);
std::optional<Req0x141> decodeReq0x141(const Bytes& v);
std::optional<Req0x142> decodeReq0x142(const Bytes& v);
std::optional<Req0x147> decodeReq0x147(const Bytes& v);
std::optional<Req0x8> decodeReq0x8(const Bytes& v);
std::optional<std::uint32_t> decodeReqU32(const Bytes& v);  // 0x502, 0x17a
std::optional<Req0x509> decodeReq0x509(const Bytes& v);
std::optional<std::pair<std::uint8_t, std::uint8_t>> decodeReqU8Pair(const Bytes& v);  // 0x185
std::optional<Req0x128> decodeReq0x128(const Bytes& v);
std::optional<Req0x124> decodeReq0x124(const Bytes& v);
std::optional<Req0x2> decodeReq0x2(const Bytes& v);
std::optional<Req0x127> decodeReq0x127(const Bytes& v);
// 0x144: deciphers under the TGTGT key and parses the inner list (count 2: 0x128, 0x124).
std::optional<std::vector<Tlv>> decodeReq0x144(const Bytes& v, const std::uint8_t key[16]);

// ---- request encoders (the other direction of the cross-check) ------------------------------
Tlv encodeReq0x100(const Req0x100& r);
Tlv encodeReq0x18(const Req0x18& r);
Tlv encodeReq0x116(const Req0x116& r);
Tlv encodeReq0x141(const Req0x141& r);
Tlv encodeReq0x147(const Req0x147& r);
Tlv encodeReq0x128(const Req0x128& r);
Tlv encodeReq0x124(const Req0x124& r);
Tlv encodeReq0x2(const Req0x2& r);
Tlv encodeReq0x127(const Req0x127& r);

// ---- reply fields (server to client) --------------------------------------------------------
Tlv reply0xa(std::uint16_t ver, std::uint16_t code, const std::string& info);
Tlv reply0x146v1(std::uint32_t code, const std::string& msg);
Tlv reply0x146Long(std::uint16_t ver, std::uint16_t code, const std::string& title,
                   const std::string& msg, std::uint16_t infoType, const std::string& info);
// 0x17 and 0x130.
Tlv replyTime(std::uint16_t tag, std::uint32_t time, std::uint32_t ip, std::uint16_t port,
              const Bytes& reserved = {});
Tlv reply0x113(std::uint64_t uin, std::uint16_t nameTag, const std::string& name);
Tlv reply0x118(std::uint32_t flag, const std::string& name);
Tlv reply0x11a(std::uint16_t faceId, std::uint8_t age, std::uint8_t gender,
               const std::string& nick);
Tlv reply0x167(std::uint8_t imgType, std::uint8_t imgFormat, const std::string& url);
Tlv reply0x11d(std::uint32_t appid, const Bytes& key16, const Bytes& sig);
Tlv reply0x11f(std::uint32_t exchangeTime, std::uint32_t priority, const Bytes& extra = {});
Tlv reply0x125(const Bytes& openId, const Bytes& openKey);
Tlv reply0x132(const Bytes& token, std::uint32_t expire, const Bytes& openId);
struct SigLifetime {
  std::uint16_t type;
  std::uint32_t validity;
};
Tlv reply0x138(const std::vector<SigLifetime>& entries);
Tlv reply0x122(const Bytes& g, const Bytes& n, const Bytes& y, const Bytes& s, const Bytes& extra);
Tlv reply0x140(std::uint16_t ver, const std::string& host, std::uint16_t port,
               const Bytes& reserved = {});
Tlv reply0x150(std::uint32_t bitmap, std::int8_t net);
struct ServerAddress {
  std::uint8_t type;
  std::string host;
  std::uint16_t port;
};
Tlv reply0x173(const std::vector<ServerAddress>& entries);
Tlv reply0x105(const Bytes& sig, const Bytes& pic);
Tlv reply0x504(const Bytes& text);
Tlv reply0x126(std::uint16_t ver, const Bytes& rand);
Tlv reply0x129(std::uint32_t timeout, std::uint32_t hold, const std::string& phone);
Tlv reply0x505(std::uint16_t refresh, std::uint16_t expiration);
Tlv reply0x149(std::uint16_t type, const std::string& title, const std::string& content,
               const std::string& other);
Tlv reply0x186(std::uint8_t ver, std::uint8_t flag);
Tlv reply0x17a(std::uint32_t smsAppId);
Tlv replyBytes(std::uint16_t tag, const Bytes& bytes);
Tlv replyText(std::uint16_t tag, const std::string& text);
// 0x119: the inner list enciphered under the 16-byte login key.
Tlv reply0x119(const std::vector<Tlv>& inner, const std::uint8_t key[16],
               std::optional<std::uint16_t> countOverride = {});
// 0x161: the inner list as it is.
Tlv reply0x161(const std::vector<Tlv>& inner, std::optional<std::uint16_t> countOverride = {});

// A whole reply body: sub-command u16, reply code u8, then the list.
Bytes replyBody(std::uint16_t subCmd, std::uint8_t code, const std::vector<Tlv>& tlvs,
                std::optional<std::uint16_t> countOverride = {});

}  // namespace peer::login
