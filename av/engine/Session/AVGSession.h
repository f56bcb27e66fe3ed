#pragma once
// `CAVGSession`: the room engine's top object for one AV context. It owns the room proxy of the
// current room (and, during a switch, the proxy of the room being left), the audio and video
// logics, and the media engine; it turns the SDK's commands into calls on them and routes what
// they raise back up:
// - notifications for the SDK reach its session sink on the main thread, in the order they were
//   raised (raised elsewhere, they are posted; a post that finds the session gone is dropped);
//   sinks 13, 14, 25 and 26 are called at once, on the raising thread;
// - received media go by kind: 1 audio (whitelist, engine, stamp), 2-4 camera video (decoder
//   index, engine, receive time), 6 and 9 to the SDK, 7 screen share; 5, 8 and bodies under
//   7 bytes are dropped.
//
// Threads: any thread for the operations; the room request runs on "sdk_task_default", the
// teardown of what a close took on "av_teardown" (`CAVGTeardown`). The
// session lock guards the two proxies, the audio, video and engine locks their members; no lock
// is held while calling out, except the logics' creation under their own locks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MediaEngine/include/IMediaEngineSink.h"
#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "av/engine/Include/AVGRoomSinkDelegate.h"
#include "av/engine/Include/ICoreSession.h"
#include "av/engine/Include/SpeciUDTParam.h"
#include "av/engine/RoomLogic/AVGRoomLogicProxy.h"
#include "av/engine/Session/SessionQualityStats.h"
#include "av/engine/Session/SessionSinkCalls.h"
#include "av/engine/VideoLogic/AVGVideoLogic.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/XPTaskManager.h"

namespace morvane::av {

class CAVGSession final : public ICoreSession, public IMediaEngineSink, public CAsynCall {
 public:
  CAVGSession();

  // ---- ICoreSession ----
  std::uint8_t GetVideoRecvMode() override { return m_videoRecvMode.load(); }
  void SetVideoRecvMode(std::uint8_t mode) override { m_videoRecvMode = mode; }
  void SetVideoDeliver(bool on) override { m_videoDeliver = on; }
  std::u16string GetDataDir() override;
  std::uint32_t GetAudioCategory() override;
  bool GetDegreeFixed() override { return m_degreeFixed.load(); }
  std::int32_t GetBgmMode() override { return m_bgmMode.load(); }
  void SetAudioCategory(std::int32_t category, std::int32_t flag) override;
  void ChangeAudioCategory(std::int32_t category) override;
  bool SetUDTParam(const tagSpeciUDTParam* param) override;
  void SetIsDegreeFixed(bool fixed) override;
  void SetTorvelScene(std::int32_t scene) override;
  std::int32_t GetTorvelScene() override { return m_scene.load(); }
  void SetBackGroundMusicMode(std::int32_t mode) override;
  void SetTorvelRoleType(std::int32_t roleType) override;
  std::int32_t GetTorvelRoleType() override { return m_roleType.load(); }
  bool IsProtobufMode() override { return m_protobufMode.load(); }
  void SetProtobufMode(bool on) override { m_protobufMode = on; }
  bool Request(std::uint32_t roomId, const tagCsServerEntry* servers, std::uint32_t serverCount,
               tagAVGAbilityOption* option, const std::uint8_t* auth, std::uint32_t authLength,
               IAVGRoomRequestCallback* callback, std::uint32_t value1, std::uint32_t value2,
               std::uint32_t groupId) override;
  bool Accept(std::uint32_t roomId, const tagCsServerEntry* servers, std::uint32_t serverCount,
              tagAVGAbilityOption* option, const std::uint8_t* auth, std::uint32_t authLength,
              IAVGRoomAcceptCallback* callback, std::uint32_t groupId) override;
  bool SwitchRoom(std::uint32_t roomId, const tagCsServerEntry* servers, std::uint32_t serverCount,
                  tagAVGAbilityOption* option, const std::uint8_t* auth, std::uint32_t authLength,
                  IAVGRoomRequestCallback* callback, std::uint32_t value1, std::uint32_t value2,
                  std::uint32_t groupId) override;
  bool Close(std::uint32_t reason, IAVGRoomQuitCallback* callback) override;
  bool RoomRedirect(std::uint32_t roomId, const tagCsServerEntry* servers,
                    std::uint32_t serverCount, tagAVGAbilityOption* option,
                    const std::uint8_t* auth, std::uint32_t authLength) override;
  // Makes the media engine and both logics. A caller about to enter a room asks
  // `CAVGTeardown::WhenIdle` first (the SDK's entry does), so that the engine of a session
  // closed before has let the devices go.
  void InitAV() override;
  std::uint32_t GetAudioInitResult() override;
  std::uint32_t GetAudioFecResult() override;
  void GetAudioBreakNum(std::uint32_t* big, std::uint32_t* small) override;
  // Takes the logics and the engine from the session and returns at once: `CAVGTeardown`'s
  // worker destroys the audio logic, then the video logic, then clears the engine's sink and
  // report callback and lets the engine go (its teardown stops the devices and the codec
  // threads). The session is held until then; from here to the next InitAV no logic is made.
  void CloseAV();
  // Rebuilds the media engine under running logics: both logics reset (made when missing), a
  // fresh engine made and configured as `InitAV` does, both logics started on it again.
  void ResetAV();
  bool QueryCoreRoomLogic(ICoreRoomLogic** out) override;
  bool CreateSession(IAVGSessionSink* sink) override;
  bool GetCoreAudioLogic(CAVGAudioLogic** out) override;
  bool QueryCoreAudioLogic(CAVGAudioLogic** out) override;
  bool GetCoreVideoLogic(CAVGVideoLogic** out) override;
  bool QueryCoreVideoLogic(CAVGVideoLogic** out) override;
  bool GetMediaEngine(IMultiMediaEngine** out) override;
  bool FillRequestInfo(tagAVGAbilityOption* option) override;
  void SetUserListParam(std::uint32_t intervalMs, std::uint32_t failLimit) override;

  // ---- IMediaEngineSink ----
  int OnMESendData(const std::uint8_t* packet, std::uint32_t length, std::uint32_t value1,
                   std::uint32_t value2) override;
  // Handled by event code: 13 a member speaks (`payload` the member's u64 id), 14 the own user
  // speaks, 19 and 20 audio data missing or short.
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
  // `report`: the decoder's request as u32 words (type; type 1: count, group-of-pictures index,
  // last valid frame, reason; type 2: the entry count in word 5, entries of three words from
  // word 6, at most 16). `kind` is the stream kind, carried into every record entry.
  bool OnMEVideoFastCtrl(std::uint32_t index, std::uint32_t kind, const void* report) override;

  // ---- room notifications (through the room sink adapter) ----
  void RoomLogic_OnStateChanged(ICoreRoomLogic* logic, std::uint32_t oldState,
                                std::uint32_t newState);
  void RoomLogic_OnUserDelete(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnUserInfoUpdate(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnUserJoin(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnUserPosChanged(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnUserVideoStateChanged(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnRecvCustomData(ICoreRoomLogic* l, const std::uint64_t* data);
  void RoomLogic_OnFillRequestInfo(ICoreRoomLogic*, tagAVGAbilityOption* option) {
    FillRequestInfo(option);
  }
  // The hello cycle's statistics part of the request (room logic's task thread).
  void RoomLogic_OnHelloBegin(ICoreRoomLogic* l, tagHelloSend* send);
  // The end report's CPU averages; false for a null record.
  bool FillCpuInfo(brisa::quality::report_VER195::CPUInfo* info) {
    return m_qualityStats.FillCpuInfo(info);
  }
  CSessionQualityStats& QualityStatsForTesting() { return m_qualityStats; }
  // The video step of the hello cycle (logs "failed to get videoLogic" without a video logic).
  void AVGQuality_UpdateVideoStat();
  // At close, with the media engine: the final audio and video quality levels.
  void AVGQuality_SetAudioStat();
  void AVGQuality_SetVideoStat();
  // The end report's fills: false without a record, a video logic or a media engine.
  bool GetQualityReport(brisa::quality::report_VER195::main_quality_report* report,
                        const std::uint32_t values[4]);
  // The audio part (`AudioQuality`, `AudioStutter`); false without a record, a media engine or
  // the quality statistics.
  bool GetAudioQuality(brisa::quality::report_VER195::main_quality_report* report);
  void AVGQuality_UpdateVideoStat(AVGQualityStatistics* stats);
  void RoomLogic_OnHelloEnd(ICoreRoomLogic* l, std::uint32_t rtt, std::uint16_t upLoss);
  void RoomLogic_OnRecv0x1BScPush(ICoreRoomLogic* l, tagAVGAbilityOption* push);
  void RoomLogic_OnRecvQosPush(ICoreRoomLogic* l, tagAVGAbilityOption* push,
                               tagQosAudioParam* audio, tagVideoQosPush* video);
  void RoomLogic_OnRecvVideoFastCtrl(ICoreRoomLogic* l, const tagVideoFastCtrl& record);
  void RoomLogic_OnUserNetStateNotify(ICoreRoomLogic* l, bi_array* states);
  void RoomLogic_OnSelfAudioBeSelected(ICoreRoomLogic* l, std::uint8_t selected);
  void RoomLogic_OnRecvOtherScPush(ICoreRoomLogic* l, tagScPushPacketRecv* push);
  // `context`: the UDT receiver's play delay (`std::uint32_t*`), subtracted from the audio time
  // stamp, or null.
  void RoomLogic_OnRecvStream(ICoreRoomLogic* l, tagStreamPacket* packet, void* context);
  // The media engine measures the down link's loss from arrivals.
  void RoomLogic_OnRecvStreamArrival(ICoreRoomLogic* l, std::uint64_t sender, std::uint32_t seq,
                                     const std::uint8_t* media, std::uint32_t length);
  void RoomLogic_OnServerRefused(ICoreRoomLogic* l, std::uint16_t code, std::int32_t value);
  void RoomLogic_OnConnectBreakup(ICoreRoomLogic* l);
  void RoomLogic_OnServerKickOut(ICoreRoomLogic* l, std::uint8_t clientType);
  void RoomLogic_OnRecvCodecHwFlag(ICoreRoomLogic* l, std::uint32_t flag);
  void RoomLogic_OnGroupVideoSecuritySet(ICoreRoomLogic* l, std::uint8_t value);
  void RoomLogic_OnRecvIpRedirectScPush(ICoreRoomLogic* l, std::uint64_t v,
                                        const std::u16string& text, std::uint32_t a,
                                        std::uint32_t b);
  void RoomLogic_OnIpRedirectStatus(ICoreRoomLogic* l, std::uint32_t error, std::uint32_t status);
  void RoomLogic_OnBanNotify(ICoreRoomLogic*, const tagBanNotifyInfo&) {}
  std::int32_t RoomLogic_OnRoomEvent(ICoreRoomLogic* l, std::uint32_t event, std::uint32_t value,
                                     const void* data);
  void RoomLogic_OnStreamTimeout(ICoreRoomLogic* l, std::uint64_t tinyId, std::uint8_t kind);

  // ---- audio and video logic notifications ----
  void AudioLogic_OnDeviceStart(const std::string& deviceId, std::uint32_t code);
  void AudioLogic_OnDeviceStop(const std::string& deviceId, std::uint32_t code);
  void AudioLogic_OnUserSwitch(const std::vector<std::uint64_t>& a,
                               const std::vector<std::uint64_t>& b,
                               const std::vector<std::uint64_t>& c,
                               const std::vector<std::uint64_t>& d);
  void AudioLogic_OnDetectAudioDataIssue(std::uint32_t kind);
  void VideoLogic_SendStream(const std::uint8_t* packet, std::uint32_t length);

  // The quit answers of the current room and of the room left by a switch.
  void OnRoomQuitCallback(std::int32_t result, std::uint32_t roomId);
  void OnOrinalRoomQuitCallback();

  SessionProxy* GetSessionProxyForTesting() const { return m_pSessionProxy; }

 private:
  class QuitAdapter;
  class AudioSinkAdapter;
  // What a close takes from the session, torn down in this order.
  struct ClosedAV {
    AVObjectPtr<CAVGAudioLogic> audio;
    AVObjectPtr<CAVGVideoLogic> video;
    AVObjectPtr<IMultiMediaEngine> engine;
  };
  class VideoSinkAdapter;
  ~CAVGSession() override;

  AVObjectPtr<CAVGRoomLogicProxy> RoomProxy();
  // Drops what the logics keep per sender for the members that left.
  void ForgetLeavers(const std::vector<std::uint64_t>& leavers);
  AVObjectPtr<CAVGAudioLogic> AudioLogic();
  AVObjectPtr<CAVGVideoLogic> VideoLogic();
  AVObjectPtr<IMultiMediaEngine> Engine();
  // Runs `fn` now on the main thread, else posts it there bound to the session.
  void OnMain(const char* name, std::function<void()> fn);
  AVObjectPtr<CAVGRoomLogicProxy> MakeProxy(std::uint32_t roomId, const tagCsServerEntry* servers,
                                            std::uint32_t serverCount, const std::uint8_t* auth,
                                            std::uint32_t authLength);
  void StartRequest(CAVGRoomLogicProxy* proxy, ICoreRoomLogic* logic, tagAVGAbilityOption* option,
                    IAVGRoomRequestCallback* callback, std::uint32_t value1, std::uint32_t value2,
                    std::uint32_t groupId);
  void AsynRequest(TagObjPtr<tagAVGAbilityOption> option,
                   AVObjectPtr<IAVGRoomRequestCallback> callback, std::uint32_t value1,
                   std::uint32_t value2);
  // On the task thread, in room state 2: the option filled, the room logic's accept; a failure
  // answers -2 through the room logic's accept delivery.
  void AsynAccept(TagObjPtr<tagAVGAbilityOption> option,
                  AVObjectPtr<IAVGRoomAcceptCallback> callback);
  // The new room's proxy made current when none is (its room logic with a reference in
  // `logic`); false, nothing kept, otherwise or without an option.
  bool AdoptNewRoom(std::uint32_t roomId, const tagCsServerEntry* servers,
                    std::uint32_t serverCount, tagAVGAbilityOption* option,
                    const std::uint8_t* auth, std::uint32_t authLength,
                    AVObjectPtr<CAVGRoomLogicProxy>* proxy, AVObjectPtr<ICoreRoomLogic>* logic);
  void AsynCheckUserAudio(std::uint64_t tinyId);
  // A new engine, configured (sink, own id, scene, role type, quality report) and kept; null
  // when none could be made.
  AVObjectPtr<IMultiMediaEngine> MakeEngine();
  void OnQuit(QuitAdapter* adapter, std::int32_t result, std::uint32_t roomId);
  // Marks the session closed and takes what it holds of the media side.
  ClosedAV TakeAV();
  static void DestroyAV(ClosedAV* av);

  std::mutex m_sessionLock;
  AVObjectPtr<CAVGRoomLogicProxy> m_roomProxy;       // guarded by m_sessionLock
  AVObjectPtr<CAVGRoomLogicProxy> m_originalProxy;   // guarded by m_sessionLock
  AVObjectPtr<IAVGRoomQuitCallback> m_quitCallback;  // guarded by m_sessionLock
  QuitAdapter* m_pRoomQuit;
  QuitAdapter* m_pOriginalQuit;
  AVGRoomSinkDelegate<CAVGSession>* m_pRoomSink;
  std::mutex m_audioLock;
  AVObjectPtr<CAVGAudioLogic> m_audio;  // guarded by m_audioLock
  AudioSinkAdapter* m_pAudioSink;
  std::mutex m_videoLock;
  AVObjectPtr<CAVGVideoLogic> m_video;  // guarded by m_videoLock
  VideoSinkAdapter* m_pVideoSink;
  SessionProxy* m_pSessionProxy;
  std::mutex m_engineLock;
  AVObjectPtr<IMultiMediaEngine> m_engine;  // guarded by m_engineLock
  // From CloseAV to the next InitAV no logic is made: a logic asked for after the close (a
  // device or member callback of the room being left) would bring its own sub-video engine
  // only to be closed with the session.
  std::atomic<bool> m_avClosed{false};
  CSessionQualityStats m_qualityStats;
  IAVGSessionSink* m_sink = nullptr;  // set once by CreateSession, kept by m_sinkRef
  AVObjectPtr<AVObject> m_sinkRef;
  CXPTaskShared m_task{0};
  std::atomic<std::uint8_t> m_videoRecvMode{1};
  std::atomic<bool> m_videoDeliver{true};
  std::atomic<bool> m_protobufMode;
  std::unique_ptr<tagSpeciUDTParam> m_udtParam;  // guarded by m_sessionLock
  std::atomic<std::int32_t> m_audioCategory{0}, m_categoryFlag{0};
  std::atomic<bool> m_degreeFixed{false};
  std::atomic<std::int32_t> m_scene{-1}, m_roleType{-1}, m_bgmMode{-1};
};

}  // namespace morvane::av
