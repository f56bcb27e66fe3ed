#pragma once
// The audio control of a context and the audio frame record that crosses the API.
//
// Every call forwards to the engine's audio control proxy, reached through the context.
// Microphone, speaker and speaker-volume completions come back on the main thread; every
// request the engine accepts keeps its own block and hands the engine an adapter of its own, so
// each block is answered once with its own request's result, whatever else is pending. Blocks
// still kept when the control is torn down are answered 1201 on a later turn of the main thread.
// Audio data comes from the engine's audio thread through `AuidoDataCallback`, which
// reaches the control and its data delegate through weak handles.
//
// Thread: the main thread, except the audio data path (the engine's audio thread).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "av/client/Proxy/AVFrame.h"
#include "av/client/Proxy/IAVAudioFrameReceivedDelegate.h"
#include "av/client/SorelRequestBlocks.h"

namespace morvane::av {

class AVAudioCtrlProxy;
class SorelContextImpl;

struct SorelAudioFrameDesc {
  std::int64_t SampleRate = 0;
  std::int64_t ChannelNum = 0;
  std::int64_t Bits = 0;
};

class SorelAudioFrame {
 public:
  std::optional<std::string> identifier;
  SorelAudioFrameDesc desc;
  std::uint64_t timeStamp = 0;

  // The samples: a view of the engine's buffer (valid only during the delegate call) or bytes
  // the application set.
  bool hasBuffer() const { return m_hasBuffer; }
  const std::uint8_t* bufferData() const { return m_owned ? m_bytes.data() : m_view; }
  std::size_t bufferLength() const { return m_owned ? m_bytes.size() : m_viewLength; }
  void setBuffer(std::vector<std::uint8_t> bytes) {
    m_bytes = std::move(bytes);
    m_owned = true;
    m_hasBuffer = true;
  }
  void setBufferView(const std::uint8_t* data, std::size_t length) {
    m_view = data;
    m_viewLength = length;
    m_owned = false;
    m_hasBuffer = true;
  }
  void clearBuffer() {
    m_bytes.clear();
    m_view = nullptr;
    m_viewLength = 0;
    m_owned = false;
    m_hasBuffer = false;
  }

 private:
  std::vector<std::uint8_t> m_bytes;
  const std::uint8_t* m_view = nullptr;
  std::size_t m_viewLength = 0;
  bool m_owned = false;
  bool m_hasBuffer = false;
};

// Audio data source types.
enum SorelAudioDataType : std::int32_t {
  eMic = 0,
  eMixToSend = 1,
  eSend = 2,
  eMixToPlay = 3,
  ePlay = 4,
  eNetStream = 5,
  eVoiceDispose = 6,
  eSyncMixtosend = 7,
};

class SorelAudioDataDelegate {
 public:
  virtual ~SorelAudioDataDelegate() = default;
  virtual bool AnswersComes() const { return true; }
  virtual bool AnswersShouInput() const { return true; }
  virtual bool AnswersDispose() const { return true; }
  virtual std::int32_t audioDataComes(SorelAudioFrame* frame, std::int32_t type) { return 0; }
  virtual std::int32_t audioDataShouInput(SorelAudioFrame* frame, std::int32_t type) { return 0; }
  virtual std::int32_t audioDataDispose(SorelAudioFrame* frame, std::int32_t type) { return 0; }
};

using SorelAudioBlock = std::function<void(std::int32_t result)>;

// The audio control as the application sees it; completions arrive on the main thread.
class SorelAudioCtrl {
 public:
  virtual ~SorelAudioCtrl() = default;
  virtual std::uint32_t volume() { return m_volume; }
  void setVolume(std::uint32_t volume) { m_volume = volume; }

  // True when accepted (the block follows), false when refused (no block).
  virtual bool enableMic(bool enable, SorelAudioBlock complete) = 0;
  virtual bool enableSpeaker(bool enable, SorelAudioBlock complete) = 0;
  // 0 earphone, 1 speaker.
  virtual void setOutputMode(std::int64_t mode) = 0;

 private:
  std::uint32_t m_volume = 0;
};

class SorelAudioCtrlImpl;

// The engine's audio data receiver; reaches the control through a weak handle.
class AuidoDataCallback : public IAVAudioFrameReceivedDelegate {
 public:
  explicit AuidoDataCallback(std::weak_ptr<SorelAudioCtrlImpl> owner) : m_owner(std::move(owner)) {}
  std::int32_t OnAudioFrameReceived(AudioFrame* frame, std::int32_t srcType) override;
  void Disarm();

 private:
  std::mutex m_mutex;
  std::weak_ptr<SorelAudioCtrlImpl> m_owner;  // guarded by m_mutex
};

class SorelAudioCtrlImpl : public SorelAudioCtrl,
                           public std::enable_shared_from_this<SorelAudioCtrlImpl> {
 public:
  static std::shared_ptr<SorelAudioCtrlImpl> initWithContext(
      const std::shared_ptr<SorelContextImpl>& context);
  ~SorelAudioCtrlImpl() override;

  void pauseAudio();
  void resumeAudio();
  std::int32_t changeAudioCategory(std::int64_t category);
  std::string getQualityTips();
  void enableExternalAudioDataInput(bool enable);
  std::int32_t fillExternalAudioFrame(const SorelAudioFrame* frame);
  bool enableMic(bool enable, SorelAudioBlock complete = nullptr) override;
  bool enableSpeaker(bool enable, SorelAudioBlock complete = nullptr) override;
  std::int32_t getMicState();
  std::int32_t getSpeakerState();
  void setOutputMode(std::int64_t mode) override;
  std::int64_t outputMode() const { return m_outputMode; }
  std::uint32_t volume() override;
  std::uint32_t dynamicVolume();
  void setEnableVAD(bool enable);
  bool IsVADEnable();
  std::uint32_t playVolume();
  void setPlayVolume(std::uint32_t volume);
  bool enableLoopBack(bool enable);
  std::optional<std::string> getAudioEngineParam(const std::string& name);
  std::int32_t getAudioCategory();
  std::int32_t setAudioDataEventDelegate(std::weak_ptr<SorelAudioDataDelegate> delegate);
  std::int32_t registerAudioDataCallback(std::int32_t type);
  std::int32_t unregisterAudioDataCallback(std::int32_t type);
  std::int32_t unregisterAudioDataCallbackAll();
  std::int32_t setAudioDataFormat(std::int32_t type, SorelAudioFrameDesc desc);
  SorelAudioFrameDesc getAudioDataFormat(std::int32_t type);
  std::int32_t setAudioDataVolume(std::int32_t type, float volume);
  float getAudioDataVolume(std::int32_t type);
  std::int32_t SetAudioDataDBVolume(std::int32_t type, std::int32_t volume);
  std::int32_t getAudioDataDBVolume(std::int32_t type);
  std::int32_t setVoiceType(std::int32_t type);
  std::int32_t getDynamicVolumeById(const std::optional<std::string>& identifier);
  std::int32_t setSpeakerAudioVolume(const std::optional<std::vector<std::string>>& identifiers,
                                     const std::optional<std::vector<float>>& volumes,
                                     const std::optional<std::vector<float>>& timeIn,
                                     const std::optional<std::vector<float>>& timeOut,
                                     SorelAudioBlock complete);
  void detectCall() {}
  void onAudioInterruption() {}
  void handleRouteChange() {}

  // The completion of the request kept under `request` in `blocks` (from its adapter).
  void OnRequestComplete(SorelRequestBlocks<SorelAudioBlock> SorelAudioCtrlImpl::*blocks,
                         std::uint64_t request, std::int32_t result);

  // Audio data (the engine's audio thread).
  std::int32_t onAudioCallback(SorelAudioFrame* record, std::int32_t type, AudioFrame* raw);

  // The context's teardown: answers the kept blocks 1201 and ignores the engine's later
  // completions.
  void Teardown();
  bool HasSpeakerVolumeCompletionForTesting() const { return !m_volumeBlocks.Empty(); }

 private:
  SorelAudioCtrlImpl() = default;
  AVAudioCtrlProxy* native() const;
  // The microphone or the speaker (`select` of the engine's control) on or off.
  bool enableDevice(bool (AVAudioCtrlProxy::*select)(bool, AVEnableCallbackSafe*), bool enable,
                    SorelAudioBlock complete);
  // Keeps `complete` in `blocks` and makes the adapter that answers it (one reference, the
  // caller's).
  SorelEnableAdapter* KeepRequest(SorelRequestBlocks<SorelAudioBlock> SorelAudioCtrlImpl::*blocks,
                                  SorelAudioBlock complete, std::uint64_t* request);

  std::weak_ptr<SorelContextImpl> m_context;
  // Microphone and speaker requests, and speaker-volume requests, the engine accepted and has
  // not answered.
  SorelRequestBlocks<SorelAudioBlock> m_deviceBlocks;
  SorelRequestBlocks<SorelAudioBlock> m_volumeBlocks;
  std::int64_t m_outputMode = 1;
  std::mutex m_delegateMutex;
  std::weak_ptr<SorelAudioDataDelegate> m_audioDlg;  // guarded by m_delegateMutex
  AuidoDataCallback* m_dataReceiver = nullptr;       // one reference
  bool m_tornDown = false;
};

}  // namespace morvane::av
