#pragma once
// The media engine as the room engine's audio and video logics drive it: its records and the
// operations they call. The engine is counted (`AVObject`); the logics keep it through weak
// holders (`AVWeakPtr<IMultiMediaEngine>`) and take a counted reference for each call. Every
// operation answers false or 0 when it refuses.
//
// Engines are made by the factory registered under `kMultiMediaEngineFactoryName`
// (platform/ComponentRegistry.h); without one `CreateMultiMediaEngine` makes nothing.
//
// Threads: the engine is callable from any thread; it calls its `IMediaEngineSink` on its own
// threads (decoded frames on its decode threads).

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "MediaEngine/include/IMediaEngineSink.h"
#include "avbase/common/AVObject.h"
#include "libSpeechEngine/include/VELMDataInterface.h"

namespace morvane::av {

// Stream kinds of StartStream / StopStream / IsStreamStarted.
enum : std::uint32_t {
  GVStream_VideoEnc = 1,
  GVStream_VideoDec = 2,
  GVStream_AudioCapture = 3,
  GVStream_AudioPlay = 4,
};

// The engine's audio parameter record, fields in the engine's order.
struct MEAudioParam {
  std::uint32_t dwSampleRate = 0;  // Hz
  std::uint32_t dwCodecType = 0;   // engine codec id, passed through unchanged
  std::uint32_t dwChannels = 0;
  std::uint32_t dwBitrate = 0;   // bits per second
  std::uint32_t dwDuration = 0;  // ms of audio per packet
  std::uint32_t dwFecArg1 = 0;
  std::uint32_t dwFecArg2 = 0;
  std::uint32_t dwFecArg3 = 0;
  std::uint32_t dwCodecArg3 = 0;
  std::uint32_t dwCodecArg1 = 0;
  std::uint8_t cAEC = 0;
  std::uint8_t cAGC = 0;
  std::uint8_t cNS = 0;
  std::uint8_t cDTX = 0;
  std::uint8_t cVAD = 0;
  std::uint8_t cFB = 0;
  std::uint32_t dwJitterMinMaxDelay = 0;
  std::uint32_t dwJitterMaxMaxDelay = 0;
  std::uint32_t dwJitterDropScale = 0;
  std::uint32_t dwJitterMinDelay = 0;
  std::uint8_t cRS = 0;
  std::uint32_t dwDSP = 0;

  bool operator==(const MEAudioParam&) const = default;
};

// Device selection handed with the audio StartStream.
struct MEStreamSelect {
  std::int32_t micIndex = -2;
  std::u16string micId;
  std::int32_t speakerIndex = -2;
  std::u16string speakerId;
  std::uint32_t reserved = 0;
};

// One encoder block of the video parameter record.
struct MEVideoBlock {
  std::int32_t codec = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;
  std::uint32_t gop = 0;
  std::uint32_t minQP = 0;
  std::uint32_t maxQP = 0;

  bool operator==(const MEVideoBlock&) const = default;
};

// The engine's video parameter record. A fresh record has its codec members 1, the rest 0.
struct MEVideoParam {
  MEVideoBlock big;
  MEVideoBlock small;
  std::uint32_t uiFecType = 0, uiIMtu = 0, uiSPMtu = 0, uiPMtu = 0;
  std::uint32_t uiIFecPrecent = 0, uiSPFecPercent = 0, uiPFecPercent = 0;
  std::uint32_t uiIFecMinPkg = 0, uiSPFecMinPkg = 0, uiPFecMinPkg = 0;
  std::uint32_t uiIMinPkgSize = 0, uiSPMinPkgSize = 0, uiPMinPkgSize = 0;
  std::uint32_t uiGop = 0, uiMinQP = 0, uiMaxQP = 0, uiEncMode = 0;
  std::uint32_t uiUseHWAccelerate = 0, uiUseQstar = 0, nQclearSwitch = 0, nQclearGrade = 0;
  std::uint32_t uiFms = 0, uiRcVbvRate = 0, uiFecOutBand = 0;

  bool operator==(const MEVideoParam&) const = default;
};

// One entry of the table that travels with a camera frame to the encoder.
struct MEFrameEntry {
  std::uint64_t key = 0;
  std::int32_t values[4] = {0, 0, 0, -1};
};

// Per-member decoder options (at most 10 in a table).
struct MEDecodeOption {
  std::uint64_t tinyId = 0;
  std::int32_t option = 0;
  std::uint8_t flag = 0;
};
inline constexpr std::uint32_t kMaxDecodeOptions = 10;

// One remote decoded-picture-buffer slot for SyncRemoteDpbStatus.
struct MEDpbEntry {
  std::uint32_t gopIndex = 0;
  std::uint32_t frame = 0;
  std::uint32_t status = 0;
  bool operator==(const MEDpbEntry&) const = default;
};

// Send statistics of the main encoder.
struct MEVideoSendStat {
  std::uint32_t bitrate = 0;
  std::uint32_t fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t upLoss = 0;
  std::uint32_t quality = 0;  // the encoder's quality figure, 0 to 50
  // Frames the encoders skipped because the UDT sender reported congestion, since the encode
  // stream started.
  std::uint32_t congestionSkips = 0;
};

// Receive statistics of one decoder, members in the engine's order.
struct MEVideoRecvStat {
  float loss = 0;
  std::uint32_t lossRate = 0;
  std::uint32_t bitrate = 0;
  std::uint32_t counter4 = 0;
  std::uint32_t fps = 0;
  std::uint32_t size1 = 0;  // a decoder above 319 counts as big
  std::uint32_t size2 = 0;
  std::uint32_t counterA = 0;
  std::uint32_t counterB = 0;
  std::uint32_t delay = 0;
  std::uint32_t level1 = 0;
  std::uint32_t level2 = 0;
  std::uint32_t flags = 0;
  std::uint32_t counter = 0;
  std::uint32_t trailing1 = 0;
  std::uint32_t trailing2 = 0;
};

// The summary the video logic folds all decoders into (same members, plus the detail marks).
struct MEVideoRecvSummary : MEVideoRecvStat {
  std::uint8_t levelMark = 0;  // some decoder reported a non-zero level
};

// Per-encoder and per-decoder figures for the statistics record.
struct MEEncStat {
  std::uint32_t bitrate = 0;
  std::uint32_t fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct MEDecStat {
  std::uint32_t bitrate = 0;
  std::uint32_t fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The engine's audio statistics record, which the logics pass through unchanged: eight words
// in the engine's order (expected, received and lost packets, receive bit rate, received flow,
// jitter, encode bit rate, quality score), then the rest of the record.
struct MEAudioStat {
  static constexpr int kMemberWords = 23;
  std::uint32_t values[8] = {};
  std::uint32_t lossModel = 0;       // the record's fourth packet word
  std::uint32_t qualityEva = 0;      // the figure after the quality score
  std::uint32_t sendPacketKbps = 0;  // the send bit rate, packet level
  // One entry per received user, as the record holds them (user id low and high words first).
  std::vector<std::array<std::uint32_t, kMemberWords>> members;
};
// The engine's audio status: the audio engine's initialisation result, the audio FEC query
// result, and the big and small speech-break counts.
struct MEAudioStatus {
  std::uint32_t initResult = 0;
  std::uint32_t fecResult = 0;
  std::uint32_t bigBreaks = 0;
  std::uint32_t smallBreaks = 0;
};
struct MEAudioEncodeInfo {
  std::uint32_t values[3] = {};
};
struct MEAudioFormat {
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bits = 0;
};

// The engine's ability record (`InitEngineAbility`): the client information and limits the
// logics read, and the audio capability blob.
struct MEEngineAbility {
  std::vector<std::uint8_t> audioCapability;
};

// The audio engine's own data function, passed through unchanged: the engine calls it on its
// threads with (source, block, length in bytes, format, context {user, tiny id high, low}).
using MEAudioDataCallback = VELM_AACLIB_SDK::CVELMDataInterface::DataCallback;
using MEHwStateCallback = void (*)(std::uint32_t state, void* user);
using MEVideoOutputCallback = void (*)(const std::uint8_t* data, std::uint32_t length, void* user);

class IAVReportCallback;
namespace brisa::quality::report_VER195 {
class main_quality_report;
}  // namespace brisa::quality::report_VER195

// The engine's events (the one interface of IMediaEngineSink.h), implemented by the session
// and the sub-video logic.
using ::IMediaEngineSink;

class IMultiMediaEngine : public AVObject {
 public:
  // Session.
  virtual void SetSink(IMediaEngineSink* sink) = 0;
  virtual void SetReportCallback(IAVReportCallback* report) = 0;
  virtual bool ReceiveNetData(std::uint32_t index, std::uint64_t sender, std::uint32_t seq,
                              const std::uint8_t* body, std::uint32_t length,
                              std::int32_t* adjust) = 0;
  // The own tiny id, the room's scene (4 turns hardware decoding off for later decoders) and role
  // type (logged only), set right after creation.
  virtual bool SetSelfUin(std::uint64_t) { return true; }
  virtual void SetTorvelScene(std::int32_t) {}
  virtual void SetTorvelRoleType(std::int32_t) {}
  // Command 4 stores the skip-frame value, 9 is accepted and ignored; others answer false.
  virtual bool CallMethod(std::uint32_t, std::uint32_t) { return false; }
  // Hands the value to both encoders of the encode session when both exist; answers 1.
  virtual std::int32_t SetKeyFrameRequest(std::int32_t) { return 1; }
  // Feeds the receive quality figures with one received packet's sequence number and time-stamp
  // word (the first 4 bytes of `packet`).
  virtual bool UpdateRecvStatistics(std::uint64_t, std::uint32_t, const std::uint8_t*) {
    return true;
  }
  // The session's receive path. The bodies do nothing (false), so an engine without a part
  // answers as having none.
  // A screen-share packet (kind 7) of `sender` for the engine's sub-video receiver.
  virtual bool ReceiveSubVideoData(std::uint64_t sender, std::uint32_t seq,
                                   const std::uint8_t* body, std::uint32_t length,
                                   std::int32_t* adjust) {
    return false;
  }
  // The two per-user figures the engine measured for `sender`'s audio; false when none.
  virtual bool GetUserFigures(std::uint64_t sender, std::uint32_t* first, std::uint32_t* second) {
    return false;
  }
  // A member's network-state record (the room's 0x29-style notification).
  virtual void SetUserNetState(const void* record) {}
  // The engine's client information and limits for a request option; false when it has none.
  virtual bool InitEngineAbility(MEEngineAbility* out) { return false; }

  // Streams (video and audio). `select` only for the audio streams.
  virtual bool StartStream(std::uint32_t stream, const MEStreamSelect* select) = 0;
  virtual void StopStream(std::uint32_t stream) = 0;
  virtual bool IsStreamStarted(std::uint32_t stream) = 0;

  // Video.
  virtual bool SendFrameToEnc(const MEFrameEntry* entries, std::uint32_t count,
                              std::uint32_t colour, const std::uint8_t* data, std::uint32_t width,
                              std::uint32_t height, std::uint32_t value1, std::uint32_t value2) = 0;
  virtual bool SetVidParam(const MEVideoParam& param) = 0;
  // The screen-share encoder's options (its strategy sets them once, in this order).
  virtual bool EnableEncOption() { return true; }
  virtual bool SetEncFitToLimit(bool) { return true; }
  virtual bool SetEncOptionValue(std::int32_t) { return true; }
  virtual bool SetEncOptionFlag(bool) { return true; }
  virtual void SetCodecHwFlag(std::uint32_t flag, std::uint32_t reserved) = 0;
  virtual bool GetVideoStat(MEVideoSendStat* out) = 0;
  virtual bool GetRecvVideoStat(std::uint32_t index, MEVideoRecvStat* out) = 0;
  virtual void SetEncodeExtFlag() = 0;
  virtual void SetEncodeMode(std::uint32_t mode) = 0;
  virtual void SetUdtSwitch(std::uint32_t value) = 0;
  virtual void SetDecodeOptions(const MEDecodeOption* table, std::uint32_t count) = 0;
  virtual void SetCPUVideoAbility(std::uint16_t ability) = 0;
  virtual bool GetEncVideoStat(bool big, MEEncStat* out) = 0;
  virtual bool GetDecVideoStat(std::uint32_t index, MEDecStat* out) = 0;
  virtual void GetVideoDistStat(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                                std::uint32_t* d) = 0;
  virtual void UpdateRecvVideoStat(const MEVideoRecvSummary& summary) = 0;
  virtual void EnterBackgroundFlag(bool background) = 0;
  virtual void SetHwStateChangeCallback(MEHwStateCallback callback, void* user,
                                        std::uint32_t mainEngine) = 0;
  virtual std::uint64_t GetEncodeCounter() = 0;
  virtual void GetEncodeCounterMap(std::map<std::uint32_t, std::uint64_t>* out) = 0;
  virtual void ResetEncodeCounter(std::uint8_t value) = 0;
  virtual void StopDecoder(std::uint32_t index) = 0;
  virtual void SetRequestKeyFrame(std::uint32_t streamKind, std::uint32_t gopIndex) = 0;
  virtual void SyncRemoteDpbStatus(std::uint32_t streamKind,
                                   const std::vector<MEDpbEntry>& slots) = 0;
  virtual void SetVideoCallback(MEVideoOutputCallback callback, void* user) = 0;

  // Audio devices and volumes. Direction 0 microphone, 1 speaker.
  virtual void SelectDevice(std::uint32_t direction, std::int32_t index) = 0;
  virtual void SelectDeviceById(std::uint32_t direction, const std::u16string& id) = 0;
  virtual void ReselectDevice(bool flag) = 0;
  virtual std::uint32_t GetDeviceCount(std::uint32_t direction) = 0;
  virtual bool GetDeviceInfo(std::uint32_t direction, std::uint32_t index, std::u16string* id,
                             std::u16string* name) = 0;
  virtual void SetVolume(std::uint32_t direction, std::uint32_t volume) = 0;  // 0..65535
  virtual bool GetVolume(std::uint32_t direction, std::uint32_t* volume) = 0;
  virtual bool GetDynamicVolume(std::uint32_t direction, std::uint32_t* volume) = 0;
  virtual std::uint32_t GetUserDynamicVolume(std::uint64_t tinyId) = 0;
  // Kind 7 capture, 8 playback.
  virtual bool GetCurrentDevice(std::uint32_t kind, std::u16string* out) = 0;

  // Audio processing.
  virtual bool SetAudParam(const MEAudioParam& param) = 0;
  virtual void ReapplyAudParam() = 0;
  virtual bool InitAudEngine() = 0;
  virtual void UnInitAudEngine() = 0;
  virtual bool EnableMicAGC(bool enable) = 0;
  virtual bool IsMicAGCEnabled() = 0;
  virtual bool EnableNS(bool enable) = 0;
  virtual bool IsNSEnabled() = 0;
  virtual bool EnableAEC(bool enable) = 0;
  virtual bool IsAECEnabled() = 0;
  virtual bool EnableVAD(bool enable) = 0;
  virtual bool IsVADEnable() = 0;
  virtual bool EnableLoopback(bool enable) = 0;
  virtual std::string GetLoopbackStatus() = 0;
  // The audio engine's statistics text appended to the zero-terminated `buffer` (at most `size`
  // bytes with its terminator); nonzero when an engine instance answered.
  virtual std::uint32_t GetEngineStat(char* buffer, std::uint32_t size) = 0;
  virtual bool GetAudioStat(MEAudioStat* out, bool flag) = 0;
  // False (nothing written) while the engine has no audio status to give.
  virtual bool GetAudioStatus(MEAudioStatus* out) { return false; }
  // The seven quality levels of a direction (video true, audio false) as two level words (level
  // k: high byte from byte 6 − k of `first`, low byte from byte 6 − k of `second`) and a third
  // word; false when the engine keeps none.
  virtual bool GetQualityLevelWords(bool video, std::uint64_t* first, std::uint64_t* second,
                                    std::uint64_t* third) {
    return false;
  }
  // The video quality block (four figures); false when the engine keeps none.
  virtual bool GetVideoQualityBlock(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c,
                                    std::uint64_t* d) {
    return false;
  }
  // The engine's two fills of the end-of-room report (`which` 0 or 1) with the caller's four
  // values.
  virtual void FillQualityReport(int which,
                                 brisa::quality::report_VER195::main_quality_report* report,
                                 const std::uint32_t values[4]) {}
  virtual bool GetAudioAGCInfo(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) = 0;
  virtual bool GetAudioQualityFlag(std::int32_t* out) = 0;
  virtual bool GetAudioEncodeInfo(MEAudioEncodeInfo* out) = 0;
  virtual void GetAudioStatTriple(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c) = 0;
  // Only these users' audio is played.
  virtual void EnableSpeakerById(const std::uint32_t* lowHalves, const std::uint32_t* highHalves,
                                 std::uint32_t count) = 0;
  virtual std::uint32_t ChangeAudioCategory(std::uint32_t category) = 0;
  virtual std::uint32_t GetCurrentAudioCategory() = 0;
  virtual std::uint32_t PauseAudio() = 0;
  virtual void ResumeAudio() = 0;
  virtual std::uint32_t QueryEngineAudioState() = 0;
  virtual void SetEngineStringLists(std::uint32_t count1, const std::u16string* list1,
                                    std::uint32_t count2, const std::u16string* list2) = 0;
  virtual void SetAudioOutputMode(std::uint32_t mode) = 0;
  virtual void SetAudioFlag(std::uint8_t flag) = 0;
  virtual void SetNetworkQuality(std::uint32_t rttMs, std::uint16_t value) = 0;

  // Audio data and external audio. A source keeps a list of functions (one entry per function);
  // unregistration names the function it removes. 0, or 0xFFFFFFFF when refused.
  virtual std::uint32_t RegistAudioDataCallback(std::uint32_t source, MEAudioDataCallback cb,
                                                void* user) = 0;
  virtual std::uint32_t UnregistAudioDataCallback(std::uint32_t source, MEAudioDataCallback cb) = 0;
  virtual std::uint32_t ClearAudioDataCallbacks(std::uint32_t value) = 0;
  virtual std::uint32_t SetAudioDataSource(std::uint32_t source, bool on) = 0;
  virtual bool IsAudioDataSourceOn(std::uint32_t source) = 0;
  virtual std::uint32_t SetAudioDataFormat(std::uint32_t source, const MEAudioFormat& format) = 0;
  virtual std::uint32_t GetAudioDataFormat(std::uint32_t source, MEAudioFormat* format) = 0;
  // The gain of one registered function of a source (0..7): linear, or as the engine's volume
  // level (0..121, 61 unity). 0, or 0xFFFFFFFF when refused.
  virtual std::uint32_t SetAudioDataVolume(std::uint32_t source, MEAudioDataCallback cb,
                                           float volume) = 0;
  virtual std::uint32_t GetAudioDataVolume(std::uint32_t source, MEAudioDataCallback cb,
                                           float* volume) = 0;
  virtual std::uint32_t SetAudioDataDBVolume(std::uint32_t source, MEAudioDataCallback cb,
                                             std::int32_t level) = 0;
  virtual std::uint32_t GetAudioDataDBVolume(std::uint32_t source, MEAudioDataCallback cb,
                                             std::int32_t* level) = 0;
  // The playout mix's output weight in percent (100 unity); false without an audio engine.
  virtual bool SetPlayVolume(std::uint32_t percent) = 0;
  virtual bool GetPlayVolume(std::uint32_t* percent) = 0;
  virtual std::uint32_t GetAudioCategory(std::uint32_t* out) = 0;
  virtual std::uint32_t FillExternalAudioFrame(const std::uint8_t* data, std::uint32_t length,
                                               std::uint32_t rate, std::uint32_t channels,
                                               std::uint32_t bits) = 0;
  virtual std::uint32_t EnableExternalCap(bool enable) = 0;
  virtual bool IsEnableExternalCap() = 0;
  virtual std::uint32_t EnableExternalRnd(bool enable) = 0;
  virtual bool IsEnableExternalRnd() = 0;
  virtual std::uint32_t ExternalPullRndBuffer(std::uint8_t* data, std::uint32_t length,
                                              std::uint32_t rate, std::uint32_t channels,
                                              std::uint32_t bits) = 0;
  virtual std::uint32_t SetVoiceChangeType(std::uint32_t type) = 0;
  // The engine copies the four lists.
  virtual std::uint32_t SetSpeakerAudioVolume(const std::vector<std::uint64_t>& tinyIds,
                                              const std::vector<float>& volumes,
                                              const std::vector<float>& fadeIn,
                                              const std::vector<float>& fadeOut) = 0;
};

inline constexpr const char* kMultiMediaEngineFactoryName = "MultiMediaEngineFactory";

class IMultiMediaEngineFactory {
 public:
  virtual ~IMultiMediaEngineFactory() = default;
  // A new engine with one reference for the caller, or null.
  virtual IMultiMediaEngine* Create(const std::u16string& dataDir, std::uint32_t audioCategory,
                                    bool degreeFixed, bool subVideo, std::int32_t bgmMode) = 0;
};

// Makes an engine through the registered factory; false (`*out` null) without one.
bool CreateMultiMediaEngine(const std::u16string& dataDir, IMultiMediaEngine** out,
                            std::uint32_t audioCategory, bool degreeFixed, bool subVideo,
                            std::int32_t bgmMode);

}  // namespace morvane::av
