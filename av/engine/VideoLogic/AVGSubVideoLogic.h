#pragma once
// The sub-video stream of a session (the screen share): its own media engine (made with the
// sub-video flag, so without audio), a conference QoS strategy, its own render index table and
// the per-member renderers (`CRenderUint`). Embedded in the video logic, which forwards every
// sub-video operation here; the encoded packets go back through the video logic's
// `IAVGSubVideoSink` to the session.
//
// Threads: start and stop on "sdk_task_default" (through the video logic), frames on the
// capture thread, packets on the receive path, decoded frames on the engine's decode threads.
// The engine lock serialises all engine use; the render-map lock guards the map while units are
// looked up or changed; each unit's lock guards its renderer while a frame is drawn.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/engine/Include/IAVVideoRender.h"
#include "av/engine/Include/ICoreSession.h"
#include "av/engine/Include/IVideoQosStrategy.h"
#include "av/engine/RoomLogic/VideoMgrIndex.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/RefCount.h"
#include "avbase/common/XPTaskManager.h"

namespace morvane::av {

struct tagAVGAbilityOption;
struct tagVideoFastCtrl;

// Where the sub-video logic hands its encoded packets (the video logic).
class IAVGSubVideoSink {
 public:
  virtual ~IAVGSubVideoSink() = default;
  virtual std::int32_t OnSubVideoPacket(const std::uint8_t* packet, std::uint32_t length) = 0;
};

// One block of the video part of a parameter push: the encoder values (in `param.big`), the
// record's other members, the refresh flag and the UDT switch value.
struct tagVideoQosBlock {
  MEVideoParam param;
  std::uint32_t refresh = 0;
  std::uint32_t udtSwitch = 0;
};

// The video part of a parameter push: up to three blocks.
struct tagVideoQosPush {
  std::optional<tagVideoQosBlock> big;
  std::optional<tagVideoQosBlock> small;
  std::optional<tagVideoQosBlock> sub;
};

// A video parameter record with every member 0 (codecs included): the "nothing pushed yet"
// record of the video logics.
MEVideoParam ZeroedVideoParam();
// The colour code of a decoded frame's engine format: 0 (I420) gives 2, 3 (NV12) gives 9;
// false for any other format.
inline bool DecodedFormatToColour(std::uint32_t format, std::uint32_t* colour) {
  if (format != 0 && format != 3) return false;
  *colour = format == 0 ? 2 : 9;
  return true;
}
// Bytes of a decoded frame: four a pixel for colour code 1, 12 bits a pixel otherwise.
inline std::uint32_t DecodedFrameBytes(std::uint32_t width, std::uint32_t height,
                                       std::uint32_t colour) {
  return colour == 1 ? width * height * 4 : width * height * 3 / 2;
}
// Writes `block` member by member into `target` and the record's other members.
void ApplyVideoQosBlock(const tagVideoQosBlock& block, MEVideoBlock* target, MEVideoParam* record);
// The group-of-pictures indexes of a key-frame request's entries of stream `kind`, and the
// reference slots of a buffer report's entries of that kind (counts bounded by the arrays).
std::vector<std::uint32_t> FastCtrlKeyFrames(const tagVideoFastCtrl& record, std::uint32_t kind);
std::vector<MEDpbEntry> FastCtrlDpbSlots(const tagVideoFastCtrl& record, std::uint32_t kind);
// Logs a record as a flow-control push ("AVPARAM. FLOWCTRL PUSH. ...").
void LogVideoParam(const char* module, const char* prefix, const MEVideoParam& p, bool withBig,
                   bool withSmall, bool withOutBand);

// A registered renderer of one (member, render type).
class CRenderUint : public AVObject {
 public:
  explicit CRenderUint(IAVVideoRender* render) : m_pRender(render) {}
  // Calls the renderer under the unit's lock.
  void Render(std::uint64_t tinyId, std::uint32_t sourceType, tag_bi_buf* frame,
              const AVVideoFrameSize& size, std::int8_t a, std::uint32_t c, std::int32_t option,
              std::uint32_t b);

 private:
  std::mutex m_lock;
  IAVVideoRender* m_pRender;  // not owned; guarded by m_lock
};

class CAVGSubVideoLogic : public IMediaEngineSink, public CAsynCall, public CRefCountSafe {
 public:
  CAVGSubVideoLogic();
  ~CAVGSubVideoLogic() override;

  // IMediaEngineSink.
  int OnMESendData(const std::uint8_t* packet, std::uint32_t length, std::uint32_t timeStamp,
                   std::uint32_t value) override;
  int OnMEEvent(std::int32_t type, std::int32_t code, std::int32_t value, const void* payload,
                void* extra) override;
  int OnMERecvVideoFrame(std::uint32_t index, std::int32_t format, const std::uint8_t* data,
                         std::uint32_t width, std::uint32_t height, std::uint32_t a,
                         std::uint32_t b, std::uint32_t c) override;
  bool OnMEQueryParam(std::int32_t* format, std::int32_t* width, std::int32_t* height) override;
  int OnMEPullMediaPCM(std::uint8_t* buffer, std::uint32_t length, std::uint32_t sampleRate,
                       std::uint32_t channels) override;
  void OnSendFirstVideoPkgToDec(std::int32_t a, std::int32_t b, const std::uint8_t* packet,
                                std::uint32_t length, std::int32_t dataType) override;
  void OnDecodeFirstVideoFrame(std::int32_t a, std::int32_t result) override;
  bool OnMEVideoFastCtrl(std::uint32_t index, std::uint32_t kind, const void* report) override;

  bool Create(SessionProxy* session, IAVGSubVideoSink* sink);
  void Destroy();

  std::int32_t SendScreenFrameToEnc(std::uint32_t colour, const std::uint8_t* data,
                                    std::uint32_t length, std::uint32_t width,
                                    std::uint32_t height);
  std::int32_t GetSubEncodeEnabled();
  void SetSubEncodeEnabled(std::int32_t gate);
  std::int32_t GetSubVideoSrcType();
  void SetSubVideoSrcType(std::int32_t type);
  void GetCurSubVideoParam(MEVideoParam* out);
  void SetSubDecodeOptions(const MEDecodeOption* options, std::uint32_t count);
  bool GetSubVideoStat(MEVideoSendStat* send, MEVideoRecvStat* recv);
  void OnRecvVidQosPush(const tagVideoQosPush& push);
  void SetHwCodecFlag(std::uint32_t flag);
  void EnterBackground(bool background);
  void SetHwStateChangeCallback(MEHwStateCallback callback, void* user);
  void OnRecvVideoFastCtrl(const tagVideoFastCtrl& record);

  // Called by the video logic directly.
  void StartEncode();
  void StopEncode();
  void StartDecode();
  void StopDecode();
  // Stops the member's decoder at its index and frees the index.
  void StopDecodeOfMember(std::uint64_t tinyId);
  void RecvSubVideoData(std::uint64_t tinyId, std::uint32_t word, const std::uint8_t* body,
                        std::uint32_t length);
  std::int32_t SetSubVideoRender(std::uint64_t tinyId, std::int32_t renderType,
                                 IAVVideoRender* render);
  void SetSubEncodeParam(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                         std::uint32_t mode);
  void EnableSubHDMode(bool hd);
  bool SendFrameToEnc(std::uint32_t colour, const std::uint8_t* data, std::uint32_t width,
                      std::uint32_t height, std::uint32_t value1, std::uint32_t value2);
  void OnRecv0x1BScPush(tagAVGAbilityOption* push);
  std::uint16_t OnHelloEnd(std::uint32_t ping, std::uint16_t upLoss);
  void SetCPUVideoAbility(std::uint16_t ability);
  void SetSubLocalRender(bool on);
  void GetFlowCtrlState(std::int32_t* state);
  std::uint32_t GetMemberCount();
  // The first member of the index table and its decoder index; false when none.
  bool GetFirstMember(std::uint64_t* tinyId, std::uint32_t* index);
  AVObjectPtr<IMultiMediaEngine> GetEngine();

 private:
  // Under m_engineLock.
  bool StreamRunning(std::uint32_t stream);
  // Renders a frame to the member's units of types 2 and 3.
  void RenderFrame(std::uint64_t tinyId, std::uint8_t* data, std::uint32_t width,
                   std::uint32_t height, std::uint32_t colour, std::int32_t a, std::uint32_t b,
                   std::uint32_t c);

  CXPTaskShared m_task{0};
  std::mutex m_engineLock;
  AVObjectPtr<IMultiMediaEngine> m_engine;          // guarded by m_engineLock
  AVObjectPtr<IVideoQosStrategy> m_strategy;        // set in Create
  std::atomic<IAVGSubVideoSink*> m_pSink{nullptr};  // not owned; read on engine threads
  SessionProxy* m_pSession = nullptr;               // one reference

  std::mutex m_renderLock;
  std::map<std::pair<std::uint64_t, std::int32_t>, AVObjectPtr<CRenderUint>> m_renders;
  CVideoMgrIndex m_index;

  std::atomic<std::int32_t> m_encodeGate{0};
  std::atomic<std::int32_t> m_srcType{0};
  std::atomic<std::int32_t> m_upLoss{0};
  std::atomic<std::int32_t> m_localRender{0};
  MEDecodeOption m_decodeOptions[kMaxDecodeOptions] = {};  // guarded by m_engineLock
  std::uint32_t m_decodeOptionCount = 0;                   // guarded by m_engineLock
  std::uint32_t m_hwCodecFlag = 0;                         // guarded by m_engineLock
  std::atomic<bool> m_firstPacket{false};
  std::mutex m_paramLock;
  MEVideoParam m_lastParam;  // guarded by m_paramLock
};

}  // namespace morvane::av
