#pragma once
// The room engine's video controller for one session: starts and stops the media engine's
// main encode (1) and decode (2) streams, chooses and re-applies encoder parameters (QoS
// strategy, server pushes, HD preset), routes captured frames by source type, gives every
// sending member a decoder index and hands its decoded frames to the AV SDK's renderer, applies
// video fast control, folds the statistics, and forwards every sub-video operation to the
// embedded `CAVGSubVideoLogic`.
//
// Threads: AV SDK calls on the main thread, engine callbacks on the decode threads, hello and
// pushes on the room engine's threads. The Asyn operations (and the sub-video start/stop ones)
// run on "sdk_task_default"; called elsewhere they re-post themselves and return. Locks: the
// render-index table's own mutex, the render lock (held while the renderer draws), the
// receive-time lock, the parameter lock; none is held while another is taken.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/engine/Include/IAVVideoRender.h"
#include "av/engine/Include/ICoreSession.h"
#include "av/engine/Include/IVideoQosStrategy.h"
#include "av/engine/RoomLogic/VideoMgrIndex.h"
#include "av/engine/VideoLogic/AVGSubVideoLogic.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/XPTaskManager.h"

namespace morvane::av {

struct tagAVGAbilityOption;
struct tagVideoFastCtrl;

// The session's side of the encoded sub-video packets.
class IVideoSink : public AVObject {
 public:
  virtual void VideoLogic_SendStream(const std::uint8_t* packet, std::uint32_t length) = 0;
};

// The custom codec record: the room protocol's special video parameters, seventeen int32.
struct tagCustomVidParam {
  std::int32_t dwProto = 0, dwWidth = 0, dwHeight = 0, dwFps = 0, dwBitrate = 0, dwMaxqp = 0,
               dwMinqp = 0, dwGop = 0, dwQClearswh = 0, dwQCleargrade = 0, dwFecswh = 0,
               dwMaxwidth = 0, dwMaxheight = 0, dwMaxbitrate = 0, dwMinbitrate = 0,
               dwSmallVideSwh = 0, dwAnchorType = 0;
};

struct tagExternalCaptureInfo {
  std::string name;
  std::int32_t values[3] = {};
};

// The map of entries that travels with a camera frame: key to four values.
using FrameEntryMap = std::map<std::uint64_t, std::array<std::int32_t, 4>>;

// The combined statistics record of `GetStatEx`.
struct tagVideoStatEx {
  struct Recv {
    std::uint64_t tinyId = 0;
    std::uint32_t streamType = 1;  // 1 main, 2 sub
    bool small = false;            // frame height below 193
    MEDecStat stat;
  };
  struct Send {
    std::uint32_t streamType = 1;
    MEEncStat stat;
  };
  std::vector<Recv> recv;
  Send send[3];
  std::uint32_t sendBitrateTotal = 0;
  std::uint32_t recvBitrateTotal = 0;
  std::uint32_t ping = 0;
  std::uint32_t upLoss = 0;
};

class CAVGVideoLogic : public AVObject, public CAsynCall, public IAVGSubVideoSink {
 public:
  CAVGVideoLogic();
  ~CAVGVideoLogic() override;

  // Streams and members.
  void StartVideoEnc();
  void StopVideoEnc();
  bool IsVideoEncStarted();
  void StartVideoDec();
  void AsynStartRemoteVideo(std::uint64_t tinyId);
  void StopVideoDec();
  void AsynStopRemoteVideo(std::uint64_t tinyId);
  bool IsVideoDecStarted();
  void SetVideoRender(IAVVideoRender* render);
  // The camera's callback: always 1.
  std::int32_t OnCaptureEvent(std::uint32_t event, std::uint64_t param0, std::uint64_t param1);
  bool SendFrameToEnc(std::uint32_t colour, const std::uint8_t* data, std::uint32_t width,
                      std::uint32_t height, std::int32_t srcType, const FrameEntryMap* entries,
                      std::uint32_t value1, std::uint32_t value2);
  std::int32_t SendScreenFrameToEnc(std::uint32_t colour, const std::uint8_t* data,
                                    std::uint32_t length, std::uint32_t width,
                                    std::uint32_t height);
  void SetDecodeOptions(const MEDecodeOption* options, std::uint32_t count);
  std::int32_t GetVideoSrcType();
  void SetVideoSrcType(std::int32_t type);
  std::int32_t GetSubVideoSrcType();
  void SetSubVideoSrcType(std::int32_t type);
  void EnableHDMode(bool hd);
  void SetReservedFlag(std::uint8_t flag);
  // Camera state and AV state switches other parts set; stored only.
  void EnableAVState(bool on) { m_avState.store(on); }
  void SetCameraState(std::uint32_t state) { m_cameraState.store(state); }
  void EnableShare(bool on);
  std::uint32_t GetVideoIntervalInfo() { return 0; }
  std::map<std::uint64_t, std::uint32_t> GetVideoIntervalStats() { return {}; }

  // Sub video.
  void StartSubEncode();
  void StopSubEncode();
  void AsynStartSubDecode();
  void AsynStopSubDecode();
  void AsynStopSubDecodeUin(std::uint64_t tinyId);
  void RecvSubVideoData(std::uint64_t tinyId, std::uint32_t word, const std::uint8_t* body,
                        std::uint32_t length);
  std::int32_t OnSubVideoPacket(const std::uint8_t* packet, std::uint32_t length) override;
  std::int32_t GetSubEncodeEnabled();
  void SetSubEncodeEnabled(std::int32_t gate);
  void SetSubEncodeParam(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                         std::uint32_t mode);
  void SetSubDecodeOptions(const MEDecodeOption* options, std::uint32_t count);
  void EnableSubHDMode(bool hd);
  std::int32_t SetSubVideoRender(std::uint64_t tinyId, std::int32_t renderType,
                                 IAVVideoRender* render);
  void SetSubLocalRender(bool on);
  std::int32_t GetSubVideoStat(MEVideoSendStat* send, MEVideoRecvStat* recv);
  void GetCurSubVideoParam(MEVideoParam* out);
  void GetSubFlowCtrlState(std::int32_t* state);
  CAVGSubVideoLogic* GetSubVideoLogicForTesting() { return &m_sub; }

  // Statistics.
  void SetCPUVideoAbility(std::uint16_t ability);
  bool GetVideoStat(MEVideoSendStat* out, std::uint32_t* width, std::uint32_t* height);
  bool GetRecvVideoStat(std::uint64_t tinyId, MEVideoRecvStat* out);
  void GetRecvVideoStatSummary(MEVideoRecvStat* summary, std::uint32_t* fps, std::uint32_t* size2,
                               std::uint32_t* size1, std::uint32_t* count);
  void GetRecvVideoStatDetail(MEVideoRecvSummary* summary, std::uint32_t* bigFps,
                              std::uint32_t* smallFps);
  void GetCurVideoParam(MEVideoParam* out);
  void GetVideoDistStat(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c, std::uint32_t* d);
  void GetStatEx(tagVideoStatEx* out);

  // Ability negotiation.
  void SetCustomVideoCodecParam(const tagCustomVidParam* param);
  const tagCustomVidParam* GetCustomVideoCodecParam();
  tagCustomVidParam* GetVideoAbilityRecord();
  bool SetExternalCaptureInfo(const tagExternalCaptureInfo* info);
  bool SendExternalFrame(std::uint32_t flag, const std::uint8_t* data, std::uint32_t width,
                         std::uint32_t height, std::uint32_t format, std::uint32_t extra);
  std::int32_t FillVideoLimit(std::uint32_t value, tagAVGAbilityOption* ability);
  bool FillVideoAbility(tagAVGAbilityOption* ability);

  // Receive times and engine switches.
  // The time stamp of the last video frame from each sender: set per packet, dropped when the
  // sender leaves the room and all dropped when the room ends (`ClearMgrIndex`, `Destroy`).
  void SetRecvTime(std::uint64_t tinyId, std::uint64_t value);
  bool GetRecvTime(std::uint64_t tinyId, std::uint64_t* out, bool byMember);
  void RemoveRecvTimes(const std::vector<std::uint64_t>& tinyIds);
  void EnterBackground(bool background);
  void SetHwStateChangeCallback(MEHwStateCallback callback, void* user);
  std::uint64_t GetEncodeCounter();
  void GetEncodeCounterMap(std::map<std::uint32_t, std::uint64_t>* out);
  void ResetEncodeCounter(std::uint8_t value);
  bool ResetSubEncodeCounter(std::uint8_t value);
  void SetVideoEncCallback(MEVideoOutputCallback callback, void* user);
  void SetValuePair(std::int32_t first, std::int32_t second);
  bool GetValuePair(std::int32_t* first, std::int32_t* second);
  void SetHwCodecFlag(std::uint32_t flag);

  // The session's side.
  // Create registers `engine` with the process-wide inside parameter bridge; Destroy takes back
  // that registration only (another session's engine stays registered).
  bool Create(IMultiMediaEngine* engine, SessionProxy* session, IVideoSink* sink);
  void Destroy();
  void ResetState();
  void ClearMgrIndex();
  void OnRecv0x1BScPush(tagAVGAbilityOption* push);
  bool OnVideoFrameDecoded(std::uint32_t index, std::uint32_t format, std::uint8_t* data,
                           std::uint32_t width, std::uint32_t height, std::int32_t a,
                           std::uint32_t b, std::uint32_t c);
  std::int32_t PullMediaPCM();
  std::uint32_t GetMgrIndex(std::uint64_t tinyId);
  void AddMgrIndex(std::uint64_t tinyId);
  void RemoveMgrIndex(std::uint64_t tinyId);
  std::uint16_t OnHelloEnd(std::uint32_t ping, std::uint16_t upLoss);
  void OnRecvVidQosPush(const tagVideoQosPush& push);
  void OnRecvVideoFastCtrl(const tagVideoFastCtrl& record);
  std::uint64_t GetTinyIdByIndex(std::uint32_t index);

 private:
  AVObjectPtr<IMultiMediaEngine> Engine();
  AVObjectPtr<IVideoQosStrategy> Strategy();
  bool Post(const char* name, std::function<void()> fn);
  bool OnTaskThread() const;
  void AsynStartStream(std::uint32_t flags);
  void AsynStopStream(std::uint32_t flags);
  void AsynHandle0x1BScPush(TagObjPtr<tagAVGAbilityOption> push);
  // The walk over the main decoders shared by the two receive summaries.
  std::uint32_t CollectRecvStats(std::vector<MEVideoRecvStat>* stats);
  ICoreSession* LockSession();

  CXPTaskShared m_task{0};
  std::mutex m_linkLock;
  AVWeakPtr<IMultiMediaEngine> m_engine;      // guarded by m_linkLock
  AVObjectPtr<IVideoQosStrategy> m_strategy;  // guarded by m_linkLock
  AVObjectPtr<IVideoSink> m_sink;             // guarded by m_linkLock
  SessionProxy* m_pSession = nullptr;         // one reference; guarded by m_linkLock

  CVideoMgrIndex m_index;

  std::mutex m_renderLock;
  IAVVideoRender* m_pRender = nullptr;                     // not owned; guarded by m_renderLock
  bool m_noRenderer = true;                                // guarded by m_renderLock
  MEDecodeOption m_decodeOptions[kMaxDecodeOptions] = {};  // guarded by m_renderLock
  std::uint32_t m_decodeOptionCount = 0;                   // guarded by m_renderLock

  CAVGSubVideoLogic m_sub;

  std::atomic<std::int32_t> m_srcType{0};
  std::mutex m_paramLock;
  MEVideoParam m_lastPushed;                              // guarded by m_paramLock
  MEVideoParam m_lastApplied;                             // guarded by m_paramLock
  std::unique_ptr<tagCustomVidParam> m_pCustom;           // guarded by m_paramLock
  std::unique_ptr<tagCustomVidParam> m_pAbilityDefaults;  // guarded by m_paramLock
  std::unique_ptr<tagExternalCaptureInfo> m_pExternal;    // guarded by m_paramLock
  std::atomic<std::uint32_t> m_hwCodecFlag{0};

  void ClearRecvTimes();
  std::mutex m_recvTimeLock;
  std::map<std::uint64_t, std::uint64_t> m_recvTimes;  // guarded by m_recvTimeLock

  std::atomic<std::uint32_t> m_ping{0};
  std::atomic<std::uint16_t> m_upLoss{0};
  std::atomic<std::int32_t> m_valueFirst{0};
  std::atomic<std::int32_t> m_valueSecond{0};
  std::atomic<std::uint32_t> m_lastWidth{0};
  std::atomic<std::uint32_t> m_lastHeight{0};
  std::atomic<std::uint8_t> m_reservedFlag{0};
  std::atomic<bool> m_avState{false};
  std::atomic<std::uint32_t> m_cameraState{0};
  std::atomic<bool> m_share{false};
};

}  // namespace morvane::av
