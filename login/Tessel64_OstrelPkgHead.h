#pragma once
// The ticket-login packet heads. All fields big-endian.
//
// Client head (29 bytes, encode):
//   0 u16 wVersion · 2 u16 wCommand · 4 u16 wSeq_num · 6 u64 ddwUin · 14 u8 cExtVer (3) ·
//   15 u8 cCmdVer · 16 u8 cRetryTimes · 17 u32 dwClientType · 21 u32 dwPubNo · 25 u32 dwInstanceID
// Server head (17 bytes, decode):
//   0 u16 wVersion · 2 u16 wCommand · 4 u16 wSeq_num · 6 u64 ddwUin · 14 u16 wFlag ·
//   16 u8 cRetryTimes
//
// Thread safety: a value; guarded by its owner.

#include <cstdint>
#include <vector>

namespace gant {

class Tessel64_OstrelPkgHead {
 public:
  static constexpr std::size_t kClientHeadLen = 29;
  static constexpr std::size_t kServerHeadLen = 17;

  Tessel64_OstrelPkgHead(std::uint16_t version, std::uint32_t pubNo, std::uint32_t clientType);

  // A head for a key-agreement packet: cCmdVer 7.
  static Tessel64_OstrelPkgHead initWithVerWithEcdh(std::uint16_t version, std::uint32_t pubNo,
                                                    std::uint32_t clientType) {
    Tessel64_OstrelPkgHead head(version, pubNo, clientType);
    head.cCmdVer_ = 7;
    return head;
  }

  std::uint64_t pkgUin() const { return ddwUin_; }
  std::uint16_t pkgCmd() const { return wCommand_; }
  void setPkgCmd(std::uint16_t command) { wCommand_ = command; }
  void setPkgUin(std::uint64_t uin) { ddwUin_ = uin; }
  void setCmdVer(std::uint8_t cmdVer) { cCmdVer_ = cmdVer; }
  void resetHead();

  // Appends the client head; returns 0.
  int encode(std::vector<std::uint8_t>* out) const;
  // Reads the server head with the cursor helpers; 0, or -1 when the bytes run out.
  int decode(const std::uint8_t** cursor, std::int32_t* left);

  struct ServerHead {
    std::uint16_t wVersion = 0, wCommand = 0, wSeq_num = 0;
    std::uint64_t ddwUin = 0;
    std::uint16_t wFlag = 0;
    std::uint8_t cRetryTimes = 0;
  };
  const ServerHead& serverHead() const { return server_; }
  std::uint8_t cmdVer() const { return cCmdVer_; }

 private:
  std::uint16_t wVersion_;
  std::uint16_t wCommand_ = 0;
  std::uint16_t wSeq_num_ = 0;
  std::uint64_t ddwUin_ = 0;
  std::uint8_t cExtVer_ = 3;
  std::uint8_t cCmdVer_ = 0;
  std::uint8_t cRetryTimes_ = 0;
  std::uint32_t dwClientType_;
  std::uint32_t dwPubNo_;
  std::uint32_t dwInstanceID_ = 0;
  ServerHead server_;
};

}  // namespace gant
