#pragma once
// Builds, sends and answers one trans packet (command word 0x838) for the trans SDK.
//
// Request packet: 0 u8 STX 0x02 · 1 u16 total length (STX..ETX) · 3 client head (29 bytes,
// Tessel64_OstrelPkgHead.h; cCmdVer 6 for the ECDH form, else 0) · 32 body · last u8 ETX 0x03.
// KC body: 16-byte KC key, then the trans body under the padded TEA mode with that key
// (total = encrypted + 49).
// ECDH body: u8 1 · u8 type (1 key agreement on, 3 off) · 16-byte KC key · u16 0x0102 / 0 ·
// u16 public-key length / 0 · public key (type 1) · trans body under the shared key (type 1) or
// the KC key (type 3), at most kEcdhAreaSize bytes (total = ECDH body + 33).
// Trans body: u8 trans type · u16 inner length · u32 appid · u32 role · u16 St length · St sig ·
// u8 L · ECDH-back block (L = value + 6: u16 1, u16 0x0172, u16 length, ecdhBackSig; only for an
// ECDH request while key agreement is off) · inner block.
// Inner block: no St, type 3: the inner structure (see the .cc) in clear; no St otherwise:
// u32 server time + data (refused above kAreaSize); with an St: the same, or for type 2 the
// structure, under the padded TEA mode with the St key.
// Reply: STX · u16 total (≥ 21) · server head (17) · body under the KC key or the shared key ·
// ETX. Body: u8 cReplyCode · u8 SubCmd · u16 wDatalen · u8 cReserverLen · reserved · data (under
// the St key for SubCmd 1 and 2). Code 180 data: u16 count, then TLVs (u16 tag, u16 length,
// value); tag 0x0172 is kept as ecdhBackSig.
//
// States: Idle → (send) AwaitHead (read tag 1, 20 bytes) → AwaitBody (tag 2) → Idle on a reply,
// a packet error or the final network failure. One network failure resends the saved request
// once (a new KC key).
//
// Thread safety: any thread. The mutex shared with the trans SDK guards every field; it is never
// held while the adapter or the trans SDK is called.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "login/Tessel64_MemSig.h"
#include "login/Tessel64_OstrelPkgHead.h"
#include "login/Tessel64_SocketNetworkAdapter.h"

namespace gant {

class Tessel64_OstrelTransport;

// The trans SDK as the transport reports to it.
class Tessel64_OstrelTransportDelegate {
 public:
  virtual ~Tessel64_OstrelTransportDelegate() = default;
  virtual void tranSelfSuccess(Tessel64_OstrelTransport& transport,
                               const std::vector<std::uint8_t>& data) = 0;
  virtual void tranSelfFailed(Tessel64_OstrelTransport& transport, std::int32_t code,
                              const std::optional<std::string>& message) = 0;
  virtual void tranSelfFailedWithData(Tessel64_OstrelTransport& transport, std::int32_t code,
                                      const std::vector<std::uint8_t>& data) = 0;
};

class Tessel64_OstrelTransport : public Tessel64_SocketNetworkAdapterProtocol,
                                 public std::enable_shared_from_this<Tessel64_OstrelTransport> {
 public:
  using Bytes = std::vector<std::uint8_t>;

  static constexpr std::uint16_t kTransCommand = 0x838;
  static constexpr std::size_t kAreaSize = 32000;
  static constexpr std::size_t kEcdhAreaSize = 10240;
  // Send results.
  static constexpr std::int32_t kSendOk = 0;
  static constexpr std::int32_t kSendNoConnection = 5;
  static constexpr std::int32_t kSendTooLarge = 17;
  // Completion codes.
  static constexpr std::int32_t kNetworkFailure = 1;
  static constexpr std::int32_t kPacketError = 16;
  static constexpr std::int32_t kEcdhDisabled = 180;
  static constexpr const char* kPacketErrorText = "rsp pkg error";

  // `mutex` is shared with the trans SDK.
  static std::shared_ptr<Tessel64_OstrelTransport> initTranWithClientVer(
      std::uint16_t clientVer, std::uint32_t pubNo, std::uint32_t clientType,
      std::weak_ptr<Tessel64_OstrelTransportDelegate> delegate, std::shared_ptr<std::mutex> mutex);
  ~Tessel64_OstrelTransport() override;

  std::int32_t sendToTesselTran(std::uint64_t uin, std::uint32_t appid, std::uint32_t role,
                                std::int32_t tranType, const Tessel64_MemSig* st,
                                const Tessel64_MemSig* a2, const Bytes& data, std::uint32_t svrTime,
                                std::uint8_t isECDH);

  // Drops the adapter, clears the saved request; keeps key agreement state and keys.
  bool resetTransport();
  // The same with the shared mutex already held (the trans SDK's completion path).
  void resetTransportLocked();

  TesselAdapterParams paramDict() const;
  std::uint8_t cReplyCode() const;
  Bytes ecdhBackSig() const;
  std::int8_t isEcdhEnable() const;

  bool savedRequestEmptyForTesting() const;
  std::uint16_t retryTimesForTesting() const;

  // Adapter reports.
  void onSocket(Tessel64_SocketNetworkAdapter& adapter, const Bytes& data, long tag) override;
  void onSocket(Tessel64_SocketNetworkAdapter& adapter, const TesselSocketError& error) override;
  void onSocketDidDisconnect(Tessel64_SocketNetworkAdapter& adapter) override;
  void onSocket(Tessel64_SocketNetworkAdapter& adapter, const std::string& host,
                std::uint16_t port) override;

 private:
  struct Saved {
    std::uint64_t uin = 0;
    std::uint32_t appid = 0, role = 0, time = 0;
    std::int32_t type = 0;
    std::optional<Tessel64_MemSig> st, a2;
    Bytes data;
    std::uint8_t isECDH = 0;
  };
  enum class Outcome { None, Success, Failed, FailedWithData };
  struct Report {
    Outcome outcome = Outcome::None;
    std::int32_t code = 0;
    std::optional<std::string> message;
    Bytes data;
  };

  Tessel64_OstrelTransport(std::uint16_t clientVer, std::uint32_t pubNo, std::uint32_t clientType,
                           std::weak_ptr<Tessel64_OstrelTransportDelegate> delegate,
                           std::shared_ptr<std::mutex> mutex);

  std::int32_t buildPacketLocked(const Saved& request, Bytes* packet);
  bool buildInnerLocked(const Saved& request, Bytes* inner);
  Report handleHeadLocked(const Bytes& data, std::size_t* bodyLength);
  Report handleBodyLocked(const Bytes& data);
  Report packetErrorLocked();
  void deliver(const Report& report);
  bool isCurrent(const Tessel64_SocketNetworkAdapter& adapter) const;

  std::shared_ptr<std::mutex> mu_;
  std::weak_ptr<Tessel64_OstrelTransportDelegate> delegate_;
  // Guarded by *mu_:
  Tessel64_OstrelPkgHead pkgHead_;
  std::uint8_t cReplyCode_ = 0;
  std::shared_ptr<Tessel64_SocketNetworkAdapter> socketAdapter_;
  double timeOut_ = 10;
  std::array<std::uint8_t, 16> sKey_{};
  std::array<std::uint8_t, 16> stKey_{};  // key of the inner block (the St's key)
  std::uint16_t retryTimes_ = 0;
  std::optional<Saved> saved_;
  std::uint8_t isECDHTran_ = 0;
  std::int8_t isEcdhEnable_ = 1;
  Bytes ecdhBackSig_;
};

}  // namespace gant
