#pragma once
// The one signalling channel of the process: application, information and configuration
// commands, quality reports and identifier conversions leave the audio/video core through it.
//
// `IMChannelImpl` forwards each request to the platform channel the API layer installs
// (`SorelAppChannelMgr::sharedInst`: the messaging relay or the HTTPS channel) and turns the
// platform's answer into one call of the request's callback, through one adapter per request:
//   - conversions: code 0 → `OnSuccess` (elements without an identifier are dropped); otherwise
//     `OnError` with 1005 for a time-out (the relay's 6012, the HTTPS channel's own 1005), else
//     1, the text "<message or 'ORLET unknown error'>(im_code=<code>)";
//   - commands: the same mapping onto `OnSuccess`(reply bytes) / `OnError`;
//   - quality reports: `OnComplete` with the platform's code and message;
//   - no platform channel, one that does not answer the request, or one that turns the request
//     down (returns false) without answering it: the callback is answered at once, on the
//     calling thread, with 1 and "no signalling channel" (`SendGavroBuffer` has no callback).
// Every request's callback is called exactly once: the first of the channel's answer and the
// refusal wins.
// Callbacks are called on the thread the platform answers on; the core's callbacks hop to the
// main thread themselves.
//
// `IMChannelService` (slot 0 of the global object table) owns the current channel while an
// `IMChannelHelp` holds it; the first holder after the last one makes a fresh channel (its
// request keys restart). `SetCustomIMChannel` installs a host's channel for good, before any use.
//
// Thread safety: requests on the main thread; the service's count is atomic, its channel
// pointer guarded by a mutex.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/AVCallbackInterfaces.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/BIBuffer.h"

namespace morvane::av {

class IdToIdCallbackAdapter;

inline constexpr char kIMChannelNoChannelText[] = "no signalling channel";

class IMChannel : public AVObject {
 public:
  virtual std::uint64_t GetTinyId() = 0;
  virtual void IdentifierToTinyId(std::int32_t sdkAppId, const std::string& accountType,
                                  const std::string& appIdAt3rd,
                                  const std::vector<std::string>& identifiers,
                                  IdToIdCallback* callback, std::uint32_t* key) = 0;
  virtual void TinyIdToIdentifier(const std::vector<std::uint64_t>& tinyIds,
                                  IdToIdCallback* callback, std::uint32_t* key,
                                  std::int32_t tinyIdType) = 0;
  virtual void MultiVideoAppRequest(const CBIBuffer& packet, MultiVideoCsCmdCallback* callback) = 0;
  virtual void MultiVideoInfoRequest(const CBIBuffer& packet,
                                     MultiVideoCsCmdCallback* callback) = 0;
  virtual void MultiVideoConfigRequest(const CBIBuffer& packet,
                                       MultiVideoCsCmdCallback* callback) = 0;
  virtual void QualityReportRequest(std::int32_t type, const CBIBuffer& report,
                                    AVCallback* callback) = 0;
  virtual void SendGavroBuffer(const std::vector<std::uint8_t>& buffer) = 0;
  virtual void MultiVideoAppRequest(const CBIBuffer& packet, std::uint32_t roomId,
                                    MultiVideoCsCmdCallback* callback) = 0;
  // 0 messaging relay, 1 HTTPS, 2 a host's channel.
  virtual std::int32_t GetIMChannelType() = 0;
  virtual void IdentifierToTinyIdInternal(std::int32_t sdkAppId, const std::string& accountType,
                                          const std::string& appIdAt3rd,
                                          const std::vector<std::string>& identifiers,
                                          IdToIdCallbackAdapter* adapter) = 0;
  // Whether a quality report would leave the process (a host's channel always does).
  virtual bool CanSendQualityReport() { return true; }
};

class IMChannelImpl : public IMChannel {
 public:
  std::uint64_t GetTinyId() override;
  void IdentifierToTinyId(std::int32_t sdkAppId, const std::string& accountType,
                          const std::string& appIdAt3rd,
                          const std::vector<std::string>& identifiers, IdToIdCallback* callback,
                          std::uint32_t* key) override;
  void TinyIdToIdentifier(const std::vector<std::uint64_t>& tinyIds, IdToIdCallback* callback,
                          std::uint32_t* key, std::int32_t tinyIdType) override;
  void MultiVideoAppRequest(const CBIBuffer& packet, MultiVideoCsCmdCallback* callback) override;
  void MultiVideoInfoRequest(const CBIBuffer& packet, MultiVideoCsCmdCallback* callback) override;
  void MultiVideoConfigRequest(const CBIBuffer& packet, MultiVideoCsCmdCallback* callback) override;
  void QualityReportRequest(std::int32_t type, const CBIBuffer& report,
                            AVCallback* callback) override;
  void SendGavroBuffer(const std::vector<std::uint8_t>& buffer) override;
  void MultiVideoAppRequest(const CBIBuffer& packet, std::uint32_t roomId,
                            MultiVideoCsCmdCallback* callback) override;
  std::int32_t GetIMChannelType() override;
  bool CanSendQualityReport() override;
  void IdentifierToTinyIdInternal(std::int32_t sdkAppId, const std::string& accountType,
                                  const std::string& appIdAt3rd,
                                  const std::vector<std::string>& identifiers,
                                  IdToIdCallbackAdapter* adapter) override;

  void SetNextKeyForTesting(std::uint32_t counter) { m_keyCounter = counter; }

 private:
  // Never 0 (0 means no request in flight to the conversion jobs).
  std::uint32_t NextKey();
  void AppRequest(const CBIBuffer& packet, const std::uint32_t* roomId,
                  MultiVideoCsCmdCallback* callback);

  std::uint32_t m_keyCounter = 0;  // main thread
};

// Makes the process's channel: an `IMChannelImpl` (one reference, the caller's). Before that,
// with channel type 0 and a relay present, records the SDK as a crash-report component.
bool CreateIMChannel(IMChannel** out);

class IMChannelService : public AVObject {
 public:
  ~IMChannelService() override;
  static bool GetInstance(IMChannelService** out);

  // One more user; the first makes a fresh channel. The channel with a reference, and true.
  bool AcquireChannel(IMChannel** out);
  // One user less; the last drops the channel.
  void ReleaseChannel();
  // A host's channel, for the life of the process. Allowed only before any use: a later call
  // stops debug builds and is refused (false, logged) in release builds.
  bool SetCustomIMChannel(IMChannel* channel);

 private:
  std::atomic<std::int32_t> m_useCount{0};
  std::mutex m_mutex;
  IMChannel* m_pChannel = nullptr;  // one reference; guarded by m_mutex
};

// A scoped hold on the current channel.
class IMChannelHelp {
 public:
  IMChannelHelp();
  ~IMChannelHelp();
  IMChannelHelp(const IMChannelHelp&) = delete;
  IMChannelHelp& operator=(const IMChannelHelp&) = delete;

  bool IsValid() const { return m_pChannel != nullptr; }
  IMChannel* get() const { return m_pChannel; }
  IMChannel* operator->() const { return m_pChannel; }

 private:
  IMChannel* m_pChannel = nullptr;
  IMChannelService* m_pService = nullptr;
};

// Registers, when the name is free, the room engine's view of this channel for its quality
// statistics' report (`AVQualityReportChannel`, kind 1 with no callback).
void RegisterAVQualityReportChannel();

// The engine's log settings from the logger, and the SDK's server environment (-1: unknown).
std::int32_t GetServerEnvType();

}  // namespace morvane::av
