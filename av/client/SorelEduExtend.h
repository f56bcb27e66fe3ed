#pragma once
// The education extension of the object API: class-room controls over the engine's process-wide
// extension objects. Each method checks its context, room or endpoint, fetches and binds the
// engine object and calls it; with anything missing it does nothing and answers 0, false or
// nothing. Results of embedded commands come back through the room delegate.
//
// Thread: the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "av/client/Proxy/AVEduExtend.h"
#include "av/client/SorelEndpoint.h"
#include "av/client/SorelParams.h"

namespace morvane::av {

class SorelContextExtendForEdu : public SorelContextExtend {
 public:
  static std::shared_ptr<SorelContextExtendForEdu> CreateSorelContextExtendForEdu();
  virtual std::optional<std::string> getLogPath() = 0;
  virtual std::int32_t getLastEnterServerErrorCode() = 0;
  virtual std::optional<std::string> getLastEnterServerRetMessage() = 0;
  virtual void setBussType(std::uint32_t type) = 0;
  virtual void setAuthType(std::uint32_t type) = 0;
  virtual void setExtraData(const std::optional<SorelBytes>& data) = 0;
};

class SorelContextExtendForEduImpl : public SorelContextExtendForEdu {
 public:
  std::optional<std::string> getLogPath() override;
  std::int32_t getLastEnterServerErrorCode() override;
  std::optional<std::string> getLastEnterServerRetMessage() override;
  void setBussType(std::uint32_t type) override;
  void setAuthType(std::uint32_t type) override;
  void setExtraData(const std::optional<SorelBytes>& data) override;

 private:
  std::shared_ptr<AVContextExtendForEdu> Bound();
};

// The application's delegate of embedded commands. The byte views are valid only during the call.
class SorelRoomExtendEduDelegate {
 public:
  virtual ~SorelRoomExtendEduDelegate() = default;
  virtual void onRoomEmbedS2CNotify(std::uint32_t cmd, std::span<const std::uint8_t> buff,
                                    std::span<const std::uint8_t> buffXml) {}
  virtual void onRoomEmbedC2SCallback(std::int32_t result, std::uint32_t cmd,
                                      std::span<const std::uint8_t> buff) {}
};

// The engine-side adapter to the application's delegate (held weakly).
class AVRoomExtendEduDelegateImp : public AVRoomMultiExtendForEdu::Delegate {
 public:
  explicit AVRoomExtendEduDelegateImp(std::weak_ptr<SorelRoomExtendEduDelegate> d)
      : m_delegate(std::move(d)) {}
  void ClearDelegate() { m_delegate.reset(); }
  void OnServerNotify(std::uint16_t cmd, const std::uint8_t* buf, std::uint32_t len,
                      const std::uint8_t* xml, std::uint32_t xmlLen) override;
  void OnCmdResult(std::int32_t result, std::uint16_t cmd, const std::uint8_t* buf,
                   std::uint32_t len) override;

 private:
  std::weak_ptr<SorelRoomExtendEduDelegate> m_delegate;
};

class SorelMultiRoomExtendForEduImpl;

class SorelMultiRoomExtendForEdu : public SorelMultiRoomExtend {
 public:
  static std::shared_ptr<SorelMultiRoomExtendForEduImpl> CreateSorelMultiRoomExtendForEdu();
};

class SorelMultiRoomExtendForEduImpl : public SorelMultiRoomExtendForEdu {
 public:
  ~SorelMultiRoomExtendForEduImpl() override;
  std::optional<std::string> getQualityJsonString();
  std::optional<std::vector<SorelRoomIntServerInfo>> getIntServerInfoList();
  void setDelegate(std::shared_ptr<SorelRoomExtendEduDelegate> delegate);
  void sendEmbedChn(std::uint32_t cmd, const std::optional<SorelBytes>& buff);
  void setMicMode(std::uint64_t uin, std::uint8_t mode);
  void setHotKeySpeakType(std::uint64_t uin, std::uint8_t type, std::uint32_t res);
  void setBanSpeak(std::uint64_t uin, std::uint8_t op, std::uint32_t res);
  void setBanOpenvideo(std::uint64_t uin, std::uint8_t op, std::uint32_t res);
  void playMediaNotify(std::uint64_t uin, const std::optional<std::string>& text);
  void synPPTUpload(std::uint64_t uin, std::uint32_t res);
  void synUploadComplete(std::uint64_t uin, const std::optional<std::string>& text,
                         std::uint32_t res);
  void synUploadError(std::uint64_t uin, const std::optional<std::string>& text, std::uint32_t res);
  void synStopPPTShare(std::uint64_t uin, std::uint32_t res);
  void eduModeTabSwitch(std::uint64_t uin, std::uint8_t type, std::uint32_t res);
  void changeEduClassState(std::uint64_t uin, std::uint8_t state, std::uint32_t res);
  void sendPIPState(std::uint64_t uin, bool on, std::uint8_t type);
  void setTeacherQuality(std::uint64_t uin, std::uint32_t a, std::uint8_t b, std::uint16_t c);
  void disableUDTV3();

  std::shared_ptr<SorelRoomExtendEduDelegate> DelegateForTesting() const { return m_delegate; }

 private:
  std::shared_ptr<AVRoomMultiExtendForEdu> Bound();
  // Calls `call` on the bound extension with the text's bytes (empty when absent).
  void ForwardText(void (AVRoomMultiExtendForEdu::*call)(std::uint64_t, const std::uint8_t*,
                                                         std::uint32_t, std::uint32_t),
                   std::uint64_t uin, const std::optional<std::string>& text, std::uint32_t res);
  std::shared_ptr<SorelRoomExtendEduDelegate> m_delegate;
  std::unique_ptr<AVRoomExtendEduDelegateImp> m_adapter;
};

class SorelEndpointExtendForEdu : public SorelEndpointExtend {
 public:
  static std::shared_ptr<SorelEndpointExtendForEdu> CreateSorelEndpointExtendForEdu();
  virtual bool hasMeidaVideo() = 0;
};

class SorelEndpointExtendForEduImpl : public SorelEndpointExtendForEdu {
 public:
  bool hasMeidaVideo() override;
};

}  // namespace morvane::av
