#pragma once
// A stand-in for the audio engine as the media engine reaches it: the entry table (one
// process-wide instance with a reference count), the instance's `QueryInterface` for the eleven
// names the media engine asks for, and behind them one object that records every call as a line
// ("SetPreferredAudioFormat 16000 1"). Answers are the public fields below, set by the test.
//
// Packets: after `StartEngine` its own run-loop thread, on the given clock, calls the network
// sink's `SendAudioPacket` with `packetPayload` once per packet span (20 ms unless set), until
// `StopEngine`. Events: `RaiseNotify` calls the event sink from the test's thread. Data: the
// data interface keeps registrations; `RunDataCallbacks` calls them on the fake's thread.
//
// Thread safety: every operation from any thread; `mu` guards the fields and the record.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "libSpeechEngine/include/SpeechEngine.h"
#include "libSpeechEngine/include/VELMDataInterface.h"
#include "libSpeechEngine/include/VELMEngieStatInterface.h"
#include "platform/RunLoopThread.h"

namespace platform {
class Clock;
}

namespace lantrel_test {

class FakeAudioEngine : public IMEAudioEngineEntry,
                        public VELM_AACLIB_SDK::CVELMInstance,
                        public VELM_AACLIB_SDK::CSpeechEngine,
                        public VELM_AACLIB_SDK::CSpeakerControl,
                        public VELM_AACLIB_SDK::CMicControl,
                        public VELM_AACLIB_SDK::CVELMDSPCtrl,
                        public VELM_AACLIB_SDK::CVELMFecConfig,
                        public VELM_AACLIB_SDK::CVELMJitterCtrl,
                        public VELM_AACLIB_SDK::CVELMEngieStatInterface,
                        public VELM_AACLIB_SDK::CVELMLoopback,
                        public VELM_AACLIB_SDK::CVELMDataInterface,
                        public VELM_AACLIB_SDK::CVELMRsFEC,
                        public VELM_AACLIB_SDK::CVELMSpeechBreakDetect,
                        public VELM_AACLIB_SDK::CVELMAecCtrl,
                        public VELM_AACLIB_SDK::CVELMEnableSpeakerByUid {
 public:
  struct Device {
    std::string name;
    std::string id;
  };

  // `clock`: the packet thread's clock (null: the process clock).
  explicit FakeAudioEngine(platform::Clock* clock = nullptr);
  ~FakeAudioEngine() override;

  // --- Test side. ---
  std::vector<std::string> Calls();
  // The calls whose line starts with `prefix`.
  std::vector<std::string> CallsStartingWith(const std::string& prefix);
  void ClearCalls();
  int Refs();
  int Notify(int event, int a, int b);  // through the registered event sink; −2 without one
  // Calls every registration of `src` once on the fake's thread; the number called.
  int RunDataCallbacks(int src);
  // The packets handed to `ReceiveNetPacket`: payload and the two user-id words.
  struct Received {
    std::vector<std::uint8_t> payload;
    std::uint32_t uidLo = 0;
    std::uint32_t uidHi = 0;
    std::uint32_t capTimeStamp = 0;
  };
  std::vector<Received> ReceivedPackets();
  // Sends one packet now through the network sink; its result (−2 without a sink).
  int SendPacketNow(const std::vector<std::uint8_t>& payload, std::uint32_t timeStamp);

  // Answers, guarded by `mu`.
  std::mutex mu;
  std::set<std::string> missingInterfaces;  // names QueryInterface answers null for
  bool failCreate = false;
  int initResult = 0;
  std::vector<Device> speakers;
  std::vector<Device> mics;
  Device currentSpeaker;
  Device currentMic;
  std::vector<std::uint8_t> blobs[2];
  std::vector<std::uint8_t> packetPayload = std::vector<std::uint8_t>(40, 0x5A);
  std::vector<std::array<std::int32_t, 8>> recvUsers;      // GetRecvUserList entries
  std::vector<std::array<std::int32_t, 9>> jitterEntries;  // GetJitterStatList entries
  std::vector<std::array<std::uint32_t, 8>> breakEntries;  // GetSpeechBreakList entries
  int reportedUserCount = -1;                              // −1: recvUsers.size()
  VELM_AACLIB_SDK::VelmAudioEngineInfo engineInfo;
  std::int32_t aecRecord[14] = {};
  std::int32_t agcInfo[8] = {};
  std::int32_t vadInfo[2] = {};
  std::int32_t cngInfo[2] = {};
  std::int32_t howlingInfo = 0;
  std::int32_t rsFecCount = 0;
  std::uint32_t rsFecValue = 0;
  int dynamicVolume = 0;
  // The decode channels' last play positions (capture time stamp, play tick) by sender; as the
  // real engine, no figures for a sender without a channel.
  std::map<std::uint64_t, std::pair<std::int32_t, std::int32_t>> lastPlay;
  bool loopbackResult = true;
  // Called (without `mu`) at the start of `StopEngine`, on the caller's thread.
  std::function<void()> onStopEngine;

  // --- IMEAudioEngineEntry. ---
  VELM_AACLIB_SDK::CVELMInstance* CreateInstanceConfigStr(const char* config, int mode) override;
  VELM_AACLIB_SDK::CVELMInstance* CreateInstance() override;
  int DestroyInstance(VELM_AACLIB_SDK::CVELMInstance* instance) override;
  int SetLogCallback(VelmLogCallbackFn callback) override;

  // --- The instance and the primary interface. ---
  int QueryInterface(const char* name, void** out) override;
  int InitEngine() override;
  int UninitEngine() override;
  int SetSpeechNotify(VELM_AACLIB_SDK::CSpeechNotify* notify) override;
  int SetNetworkSink(VELM_AACLIB_SDK::CNetworkSink* sink) override;
  int SetUserID(std::uint32_t uidLo, std::uint32_t uidHi) override;
  int SetPacketSpan(int span) override;
  int StartEngine() override;
  int StopEngine() override;
  int SetPreferredAudioFormat(int sampleRate, int channels) override;
  int SetCodec(int codec, bool ignoreCodec) override;
  int SetBitRate(int bitRate, bool useDefault) override;
  int SetFramesPerPacket(int frames, bool defaultMode) override;
  int SetPacketLossPercentage(int loss, bool noLoss) override;
  int Reserved13(int value) override;
  int Reserved14(int value) override;
  int SetRsFecParam(int n, int m, bool flag) override;
  int GetSpeakerControl(VELM_AACLIB_SDK::CSpeakerControl** out) override;
  int GetMicControl(VELM_AACLIB_SDK::CMicControl** out) override;
  int EnableMic(bool enable) override;
  bool IsMicEnabled() override;
  int EnableSpeaker(bool enable) override;
  bool IsSpeakerEnabled() override;
  bool IsCaptureStarted() override { return false; }
  bool IsRenderStarted() override { return false; }
  int GetCaptureState() override { return 0; }
  int GetRenderState() override { return 0; }
  int Reserved26() override { return 0; }
  int Reserved27() override;
  int ReceiveNetPacket(const std::uint8_t* buf, int length, std::uint32_t uidLo,
                       std::uint32_t uidHi, std::int32_t* playDelay,
                       std::uint32_t capTimeStamp) override;
  int ReceiveEOS(std::uint32_t, std::uint32_t) override { return 0; }
  int ReceiveNetPacket(const std::uint8_t*, int) override { return 0; }
  int ReceiveEOS(std::uint32_t) override { return 0; }
  int Reserved32(int) override { return 0; }
  int Reserved33(int) override { return 0; }
  int EnableVAD(bool enable) override;
  bool IsVADEnabled() override;
  int Reserved36() override { return 0; }
  int Reserved37() override { return 0; }
  int SetAecKind(int kind) override;
  int Reserved39(int value) override;
  int EnableNS(bool enable) override;
  bool IsNSEnabled() override;
  int EnableAGC(bool enable) override;
  bool IsAGCEnabled() override;
  int Reserved44() override { return 0; }
  int Reserved45() override { return 0; }
  int Reserved46() override { return 0; }
  int Reserved47() override { return 0; }
  int Reserved48() override { return 0; }
  int Reserved49() override { return 0; }
  int Reserved50() override { return 0; }
  int Reserved51() override { return 0; }
  int Reserved52() override { return 0; }
  int GetParamBlock(std::uint8_t* dst, int length) override;
  int GetParamBlockLen(int* length) override;
  int GetParamByte(std::uint8_t* dst, int length) override;
  int GetParamByteLen(int* length) override;
  int GetRecvUserCount(int* count) override;
  int GetRecvUserList(void* records, int* count) override;
  int EnableRecvStat(int enable) override;
  bool IsRecvStatEnabled() override { return true; }
  int Reserved61(int) override { return 0; }
  int GetExtraStat(void*) override { return 0; }
  int Reserved63() override { return 0; }
  int Reserved64() override { return 0; }
  int Reserved65() override { return 0; }
  int Reserved66() override { return 0; }
  int Reserved67() override { return 0; }
  int Reserved68() override { return 0; }
  int SetProperty(const VELM_AACLIB_SDK::VelmPropertyRecord*) override { return 0; }
  int Reserved70(void*) override { return 0; }
  int Reserved71(void*) override { return 0; }
  int EnableInputDump(int) override { return 0; }
  int EnableOutputDump(int) override { return 0; }
  int EnableDataDump(int) override { return 0; }
  int SetDumpDirectory(const char*) override { return 0; }
  int SetupOutputDump(const char*, const char*, const char*) override { return 0; }
  int EnableSpeakerByUid(bool, std::uint32_t, std::uint32_t) override { return 0; }
  int WhiteListClearAudioRecvState(const std::uint32_t* uidLo, const std::uint32_t* uidHi,
                                   int count) override;
  int Reserved81() override { return 0; }
  int SetAudioRoute(VELM_AACLIB_SDK::VelmiOSAudioRoute) override { return 0; }
  int SetVADKind(int) override { return 0; }
  int SetAGCFactor(int) override { return 0; }
  int SetPreAGCDy(int) override { return 0; }
  int EnableHLS(bool) override { return 0; }
  bool IsHLSEnabled() override { return false; }
  float SetPlayVolume(int) override { return 0; }
  int Reserved89() override { return 0; }
  int Reserved90() override { return 0; }
  int Reserved91() override { return 0; }
  int Reserved92() override { return 0; }
  int Reserved93() override { return 0; }
  bool IsEngineStarted() override { return false; }
  int SetCapProcFlag(int) override { return 0; }
  int EnableAgcW(bool) override { return 0; }
  int Reserved97() override { return 0; }
  int SetTrackWeight(const char*, const void*, int) override { return 0; }
  int SetDspParam(const char* version, const char* name, int level, float value) override;
  int GetDspInfo(const char* name, void* record, int size) override;
  int GetPESVInfo(char*, char*, float*) override { return 0; }
  int GetRsFecStatCount(int* count) override;
  int GetRsFecStatList(void* records, int* count, std::uint32_t* percent) override;
  int GetRsFecStatByUid(std::uint32_t, std::uint32_t, void*, int*) override { return 0; }
  int GetSpeechBreakInfo(void* out) override;
  int GetSpeechBreakList(void* out, int* count) override;
  int GetModuleReport(const std::uint32_t**) override { return 0; }
  int SetInternalSampleRate(int, bool) override { return 0; }
  int SetComplexity(int, bool) override { return 0; }
  int GetCodec(int*) override { return 0; }
  int GetAudioFormat(int*, int*) override { return 0; }
  int GetBitRate(int*) override { return 0; }
  int GetPacketLossPercentage(int*) override { return 0; }
  int GetRsFecParam(int*, int*) override { return 0; }
  int GetJitterStatCount(int* count) override;
  int GetJitterStatList(void* records, int* count) override;
  int SetJitterMinDelay(int ms) override;
  int SetJitterParams(int floor, int ceiling, int percent) override;
  int GetAecInfo(void* record) override;
  int Reserved120() override { return 0; }
  bool IsLoopbackEnabled() override { return false; }
  bool EnableLoopback(bool enable) override;
  int GetLoopbackCapacity() override { return 9600; }
  int GetLoopbackUsedSize() override { return 320; }
  int GetLoopbackIOBufferTime() override { return 20; }
  int Realise() override { return 0; }
  int EnableFecMerge(bool enable) override;
  int OnEngineEvent(int, int, int) override { return 0; }
  int Reserved130() override { return 0; }
  int CloseSystem3A() override { return 0; }
  bool IsAecAbsent() override { return false; }
  int call_method_name(const char*, void*, int) override { return 0; }
  int call_method_name(const char*) override { return 0; }
  int call_method_id(int, void*, int) override { return 0; }
  int call_method_id(int) override { return 0; }

  // --- Speaker and microphone controls. ---
  int GetOutDevCnt(int* count) override;
  int GetOutDevName(int index, VELM_AACLIB_SDK::SpEngDevInfo* info) override;
  int SelOutDev(int index) override;
  int GetSelOutDev(int*) override { return 0; }
  int GetOutDevVol(std::uint32_t* volume) override;
  int SetOutDevVol(std::uint32_t volume) override;
  int GetOutDevLvl(int* level) override;
  int GetRndMuteState(bool*) override { return 0; }
  int SetRndMute(bool) override { return 0; }
  int GetCurrentRndDeviceInfo(VELM_AACLIB_SDK::SpEngDevInfo* info) override;
  int GetCapDevCnt(int* count) override;
  int GetCapDevName(int index, VELM_AACLIB_SDK::SpEngDevInfo* info) override;
  int SelCapDev(int index) override;
  int GetSelCapDev(int*) override { return 0; }
  int GetCapDevVol(std::uint32_t* volume) override;
  int SetCapDevVol(std::uint32_t volume) override;
  int GetCapMicBoost(bool*) override { return 0; }
  int SetCapMicBoost(bool) override { return 0; }
  int GetCapDevLvl(int* level) override;
  int GetCapMuteState(bool*) override { return 0; }
  int SetCapMute(bool) override { return 0; }
  int GetCurrentCapDeviceInfo(VELM_AACLIB_SDK::SpEngDevInfo* info) override;

  // --- Engine statistics. ---
  int strcatAudioEngineStat(char* text, int size) override;
  int getAudioEngineInfo(VELM_AACLIB_SDK::VelmAudioEngineInfo* out) override;
  int GetLastPlayTimeStamps(std::uint32_t uinLow, std::uint32_t uinHigh,
                            std::int32_t* lastPlayCapTimeStamp,
                            std::int32_t* lastPlaySysTimeStamp) override;
  int GetDecodeChannelValue(std::uint32_t uinLow, std::uint32_t uinHigh) override;
  int GetMicOnSeconds() override { return 0; }
  int GetDeviceInfo(VELM_AACLIB_SDK::VelmDeviceInfo* out) override;

  // --- Data interface. ---
  int RegisterDataCallback(int src, DataCallback fcb, void* userData) override;
  int UnregisterDataCallback(int src, DataCallback fcb) override;
  int UnregisterAll(int src) override;
  int SetDataSrc(int src, bool on) override;
  bool IsDataSrcOn(int src) override;
  int AddUin(int, std::uint32_t, std::uint32_t) override { return 0; }
  int RemoveUin(int, std::uint32_t, std::uint32_t) override { return 0; }
  int ClearUin(int) override { return 0; }
  int SetAudioDataFormat(int src, const audio_param* format) override;
  int GetAudioDataFormat(int src, audio_param* out) override;
  int SetAudioDataVolume(int src, DataCallback fcb, float volume) override;
  int GetAudioDataVolume(int src, DataCallback fcb, float* out) override;
  int SetAudioDataVolumeLevel(int src, DataCallback fcb, int level) override;
  int SetVoiceChangeType(int type) override;
  int GetAudioDataVolumeLevel(int src, DataCallback fcb, int* level) override;
  int GetSrcRingBufSize(int) override { return 0; }
  int GetSrcRingBufDataSize(int) override { return 0; }
  int EnableExternalCap(bool on) override { return SetDataSrc(10, on); }
  bool IsEnableExternalCap() override { return IsDataSrcOn(10); }
  int EnableExternalRnd(bool on) override { return SetDataSrc(11, on); }
  bool IsEnableExternalRnd() override { return IsDataSrcOn(11); }
  int ExternalFillCapBuffer(const void* buf, int len, int sampleRate, int channels,
                            int bits) override;
  int ExternalPullRndBuffer(const void* buf, int len, int sampleRate, int channels,
                            int bits) override;

 private:
  void Note(const std::string& line);
  int FillDevice(const std::vector<Device>& list, int index, VELM_AACLIB_SDK::SpEngDevInfo* info);

  std::vector<std::string> calls_;                                               // guarded by mu
  int refs_ = 0;                                                                 // guarded by mu
  int span_ = 20;                                                                // guarded by mu
  bool mic_ = false, speaker_ = false, vad_ = false, ns_ = false, agc_ = false;  // mu
  std::uint32_t speakerVolume_ = 0, micVolume_ = 0;                              // mu
  std::vector<Received> received_;                                               // mu
  std::map<int, std::vector<std::pair<DataCallback, void*>>> data_;              // mu
  std::set<int> sourcesOn_;                                                      // mu
  std::mutex sinkMu_;  // the two sinks' lifetime: held while calling them
  VELM_AACLIB_SDK::CNetworkSink* netSink_ = nullptr;  // guarded by sinkMu_
  VELM_AACLIB_SDK::CSpeechNotify* notify_ = nullptr;  // guarded by sinkMu_
  std::uint32_t sent_ = 0;                            // guarded by sinkMu_
  platform::RunLoopThread::TimerId timer_ = 0;        // guarded by mu
  std::unique_ptr<platform::RunLoopThread> thread_;
};

}  // namespace lantrel_test
