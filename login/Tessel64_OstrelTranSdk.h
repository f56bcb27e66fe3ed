#pragma once
// The ticket-login SDK's entry for trans requests: one opaque request body exchanged with the
// login server, at most one in flight.
//
// States: Idle (iInTranProcess 0) and InFlight (1). A send marks InFlight before it hands the
// packet over (so a reply faster than the return is not lost) and undoes it when the transport
// refuses. Any completion, or resetTranProcess, returns to Idle — before the delegate is called,
// so the delegate may send again from inside its callback. A completion while Idle is dropped.
//
// Send results: 0 in flight, 6 one already in flight, 17 nothing to send / too large / packing
// failed, 18 no connection. Completion codes: 1 network failure after one resend, 16 reply packet
// error or a reply code other than 0 and 180, 180 key agreement switched off (with the data).
//
// Thread safety: any thread; one mutex (shared with the transport) guards the state and is never
// held while the delegate runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "login/Tessel64_OstrelTransport.h"

namespace gant {

class Tessel64_OstrelTranSdk;

// The delegate: a record of optional messages; an empty one "does not answer", so the fallback
// applies.
struct Tessel64_OstrelTranDelegate {
  using Bytes = std::vector<std::uint8_t>;
  using Message = std::optional<std::string>;
  std::function<void(Tessel64_OstrelTranSdk&, const Bytes&)> tranSuccess_v2;
  std::function<void(const Bytes&)> tranSuccessWithData;
  std::function<void(Tessel64_OstrelTranSdk&, std::int32_t, const Message&)> tranFailed_v2;
  std::function<void(std::int32_t, const Message&)> tranFailed_withMsg;
  std::function<void(std::int32_t, const Bytes&)> tranFailed_withData;
};

class Tessel64_OstrelTranSdk : public Tessel64_OstrelTransportDelegate,
                               public std::enable_shared_from_this<Tessel64_OstrelTranSdk> {
 public:
  using Bytes = std::vector<std::uint8_t>;

  static constexpr std::int32_t kInFlight = 6;
  static constexpr std::int32_t kTooLarge = 17;
  static constexpr std::int32_t kNoConnection = 18;

  // `sdk` is the protocol SDK object, kept for the lifetime of this one.
  static std::shared_ptr<Tessel64_OstrelTranSdk> initWithTesselSdk(
      std::shared_ptr<void> sdk, std::weak_ptr<Tessel64_OstrelTranDelegate> delegate);
  ~Tessel64_OstrelTranSdk() override;

  void setTranDelegate(std::weak_ptr<Tessel64_OstrelTranDelegate> delegate);

  // Key in clear; body = server time and data.
  std::int32_t sendToTesselTran(std::uint32_t appid, std::uint32_t role, const Bytes* data);
  // Key agreement; body = server time and data.
  std::int32_t sendToTesselTranECDH(std::uint32_t appid, std::uint32_t role, const Bytes* data);
  // Key in clear; body = the inner structure with the data.
  std::int32_t sendToTesselTranHarl(std::uint32_t appid, std::uint32_t role, const Bytes* data);

  static std::int32_t returnTranValue(std::uint8_t transportResult);
  bool resetTranProcess();
  std::int32_t iInTranProcess() const;
  Tessel64_OstrelTransport& transport() { return *transport_; }

  // Transport completions.
  void tranSelfSuccess(Tessel64_OstrelTransport& transport, const Bytes& data) override;
  void tranSelfFailed(Tessel64_OstrelTransport& transport, std::int32_t code,
                      const std::optional<std::string>& message) override;
  void tranSelfFailedWithData(Tessel64_OstrelTransport& transport, std::int32_t code,
                              const Bytes& data) override;

 private:
  Tessel64_OstrelTranSdk(std::shared_ptr<void> sdk,
                         std::weak_ptr<Tessel64_OstrelTranDelegate> delegate);
  std::int32_t send(std::uint32_t appid, std::uint32_t role, const Bytes* data,
                    std::int32_t tranType, std::uint8_t isECDH);
  // Leaves InFlight and resets the transport; null when the call is to be dropped.
  std::shared_ptr<Tessel64_OstrelTranDelegate> finish(const char* what);

  std::shared_ptr<std::mutex> mu_;
  std::shared_ptr<void> ostrelSdkHelper_;
  std::shared_ptr<Tessel64_OstrelTransport> transport_;
  std::weak_ptr<Tessel64_OstrelTranDelegate> tranDelegate_;  // guarded by *mu_
  std::int32_t iInTranProcess_ = 0;                          // guarded by *mu_
};

// The server's clock: local Unix seconds plus the platform information's offset.
std::uint32_t tesselServerTime();

}  // namespace gant
