#include "MediaEngine/tests/support/FakeAudioEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace lantrel_test {

using VELM_AACLIB_SDK::SpEngDevInfo;

namespace {

std::string FaeStr(const char* s) { return s ? s : "(null)"; }

}  // namespace

FakeAudioEngine::FakeAudioEngine(platform::Clock* clock)
    : thread_(std::make_unique<platform::RunLoopThread>("FakeAudioEngine", clock)) {}

FakeAudioEngine::~FakeAudioEngine() { thread_->shutdown(); }

void FakeAudioEngine::Note(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu);
  calls_.push_back(line);
}

std::vector<std::string> FakeAudioEngine::Calls() {
  std::lock_guard<std::mutex> lock(mu);
  return calls_;
}

std::vector<std::string> FakeAudioEngine::CallsStartingWith(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : Calls()) {
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  }
  return out;
}

void FakeAudioEngine::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu);
  calls_.clear();
}

int FakeAudioEngine::Refs() {
  std::lock_guard<std::mutex> lock(mu);
  return refs_;
}

int FakeAudioEngine::Notify(int event, int a, int b) {
  std::lock_guard<std::mutex> lock(sinkMu_);
  return notify_ ? notify_->Notify(event, a, b) : -2;
}

int FakeAudioEngine::RunDataCallbacks(int src) {
  std::vector<std::pair<DataCallback, void*>> list;
  {
    std::lock_guard<std::mutex> lock(mu);
    list = data_[src];
  }
  int called = 0;
  thread_->postAndWait([&] {
    for (const auto& [fn, user] : list) {
      unsigned char frame[640] = {};
      int length = sizeof frame;
      audio_param format{16000, 1, 16};
      VELM_AACLIB_SDK::CallbackContext context;
      context.userData = user;
      fn(src, frame, &length, &format, &context);
      ++called;
    }
  });
  return called;
}

std::vector<FakeAudioEngine::Received> FakeAudioEngine::ReceivedPackets() {
  std::lock_guard<std::mutex> lock(mu);
  return received_;
}

int FakeAudioEngine::SendPacketNow(const std::vector<std::uint8_t>& payload,
                                   std::uint32_t timeStamp) {
  std::lock_guard<std::mutex> lock(sinkMu_);
  if (!netSink_) return -2;
  return netSink_->SendAudioPacket(payload.data(), static_cast<int>(payload.size()), sent_++,
                                   timeStamp);
}

// ---- Entry. ----

VELM_AACLIB_SDK::CVELMInstance* FakeAudioEngine::CreateInstanceConfigStr(const char* config,
                                                                         int mode) {
  Note("CreateInstanceConfigStr " + FaeStr(config) + " " + std::to_string(mode));
  std::lock_guard<std::mutex> lock(mu);
  if (failCreate) return nullptr;
  ++refs_;
  return this;
}

VELM_AACLIB_SDK::CVELMInstance* FakeAudioEngine::CreateInstance() {
  Note("CreateInstance");
  std::lock_guard<std::mutex> lock(mu);
  if (failCreate) return nullptr;
  ++refs_;
  return this;
}

int FakeAudioEngine::DestroyInstance(VELM_AACLIB_SDK::CVELMInstance*) {
  Note("DestroyInstance");
  std::lock_guard<std::mutex> lock(mu);
  --refs_;
  return 0;
}

int FakeAudioEngine::SetLogCallback(VelmLogCallbackFn callback) {
  Note(callback ? "SetLogCallback" : "SetLogCallback null");
  return 0;
}

int FakeAudioEngine::QueryInterface(const char* name, void** out) {
  if (!name || !out) return static_cast<int>(0x80000001u);
  *out = nullptr;
  const std::string n = name;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (missingInterfaces.count(n)) return static_cast<int>(0x80000006u);
  }
  if (n == "velm_pn") {
    *out = static_cast<VELM_AACLIB_SDK::CSpeechEngine*>(this);
  } else if (n == "velm_DSPctrl") {
    *out = static_cast<VELM_AACLIB_SDK::CVELMDSPCtrl*>(this);
  } else if (n == "velm_fecconfig") {
    *out = static_cast<VELM_AACLIB_SDK::CVELMFecConfig*>(this);
  } else if (n == "velm_JitterInfo") {
    *out = static_cast<VELM_AACLIB_SDK::CVELMJitterCtrl*>(this);
  } else if (n == "velm_engine_stat_interface_id") {
    *out = static_cast<VELM_AACLIB_SDK::CVELMEngieStatInterface*>(this);
  } else if (n == "velm_loopback") {
    *out = static_cast<VELM_AACLIB_SDK::CVELMLoopback*>(this);
  } else if (n == "velm_do") {
    *out = static_cast<VELM_AACLIB_SDK::CVELMDataInterface*>(this);
  } else if (n == "velm_rsfec") {
    *out = static_cast<VELM_AACLIB_SDK::CVELMRsFEC*>(this);
  } else if (n == "velm_SpeechBreakDetect") {
    *out = static_cast<VELM_AACLIB_SDK::CVELMSpeechBreakDetect*>(this);
  } else if (n == "velm_AecInfo") {
    *out = static_cast<VELM_AACLIB_SDK::CVELMAecCtrl*>(this);
  } else if (n == "velm_enable_speaker_by_id") {
    *out = static_cast<VELM_AACLIB_SDK::CVELMEnableSpeakerByUid*>(this);
  }
  return *out ? 0 : static_cast<int>(0x80000006u);
}

// ---- Primary interface. ----

int FakeAudioEngine::InitEngine() {
  Note("InitEngine");
  std::lock_guard<std::mutex> lock(mu);
  return initResult;
}
int FakeAudioEngine::UninitEngine() {
  Note("UninitEngine");
  return 0;
}
int FakeAudioEngine::SetSpeechNotify(VELM_AACLIB_SDK::CSpeechNotify* notify) {
  Note(notify ? "SetSpeechNotify" : "SetSpeechNotify null");
  std::lock_guard<std::mutex> lock(sinkMu_);
  notify_ = notify;
  return 0;
}
int FakeAudioEngine::SetNetworkSink(VELM_AACLIB_SDK::CNetworkSink* sink) {
  Note(sink ? "SetNetworkSink" : "SetNetworkSink null");
  std::lock_guard<std::mutex> lock(sinkMu_);
  netSink_ = sink;
  return 0;
}
int FakeAudioEngine::SetUserID(std::uint32_t uidLo, std::uint32_t uidHi) {
  Note("SetUserID " + std::to_string(uidLo) + " " + std::to_string(uidHi));
  return 0;
}
int FakeAudioEngine::SetPacketSpan(int span) {
  Note("SetPacketSpan " + std::to_string(span));
  std::lock_guard<std::mutex> lock(mu);
  span_ = std::clamp(span <= 0 ? 20 : span, 1, 80);
  return 0;
}
int FakeAudioEngine::StartEngine() {
  Note("StartEngine");
  std::lock_guard<std::mutex> lock(mu);
  if (timer_ == 0) {
    timer_ = thread_->addRepeatingTimer(std::chrono::milliseconds(span_), [this] {
      std::vector<std::uint8_t> payload;
      {
        std::lock_guard<std::mutex> l(mu);
        payload = packetPayload;
      }
      SendPacketNow(payload, 0);
    });
  }
  return 0;
}
int FakeAudioEngine::StopEngine() {
  Note("StopEngine");
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mu);
    hook = onStopEngine;
  }
  if (hook) hook();
  platform::RunLoopThread::TimerId timer;
  {
    std::lock_guard<std::mutex> lock(mu);
    timer = timer_;
    timer_ = 0;
  }
  if (timer != 0) {
    thread_->cancelTimer(timer);
    thread_->postAndWait([] {});  // a tick in flight has ended
  }
  return 0;
}
int FakeAudioEngine::SetPreferredAudioFormat(int sampleRate, int channels) {
  Note("SetPreferredAudioFormat " + std::to_string(sampleRate) + " " + std::to_string(channels));
  return 0;
}
int FakeAudioEngine::SetCodec(int codec, bool) {
  char text[40];
  std::snprintf(text, sizeof text, "SetCodec 0x%X", static_cast<unsigned>(codec));
  Note(text);
  return 0;
}
int FakeAudioEngine::SetBitRate(int bitRate, bool) {
  Note("SetBitRate " + std::to_string(bitRate));
  return 0;
}
int FakeAudioEngine::SetFramesPerPacket(int, bool) { return 0; }
int FakeAudioEngine::SetPacketLossPercentage(int loss, bool) {
  Note("SetPacketLossPercentage " + std::to_string(loss));
  return 0;
}
int FakeAudioEngine::Reserved13(int value) {
  Note("Reserved13 " + std::to_string(value));
  return 0;
}
int FakeAudioEngine::Reserved14(int value) {
  Note("Reserved14 " + std::to_string(value));
  return 0;
}
int FakeAudioEngine::SetRsFecParam(int n, int m, bool) {
  Note("SetRsFecParam " + std::to_string(n) + " " + std::to_string(m));
  return 0;
}
int FakeAudioEngine::GetSpeakerControl(VELM_AACLIB_SDK::CSpeakerControl** out) {
  if (!out) return static_cast<int>(0x80000001u);
  *out = this;
  return 0;
}
int FakeAudioEngine::GetMicControl(VELM_AACLIB_SDK::CMicControl** out) {
  if (!out) return static_cast<int>(0x80000001u);
  *out = this;
  return 0;
}
int FakeAudioEngine::EnableMic(bool enable) {
  Note(std::string(enable ? "EnableMic 1" : "EnableMic 0"));
  std::lock_guard<std::mutex> lock(mu);
  mic_ = enable;
  return 0;
}
bool FakeAudioEngine::IsMicEnabled() {
  std::lock_guard<std::mutex> lock(mu);
  return mic_;
}
int FakeAudioEngine::EnableSpeaker(bool enable) {
  Note(std::string(enable ? "EnableSpeaker 1" : "EnableSpeaker 0"));
  std::lock_guard<std::mutex> lock(mu);
  speaker_ = enable;
  return 0;
}
bool FakeAudioEngine::IsSpeakerEnabled() {
  std::lock_guard<std::mutex> lock(mu);
  return speaker_;
}
int FakeAudioEngine::Reserved27() {
  Note("Reserved27");
  return -1;
}
int FakeAudioEngine::ReceiveNetPacket(const std::uint8_t* buf, int length, std::uint32_t uidLo,
                                      std::uint32_t uidHi, std::int32_t*,
                                      std::uint32_t capTimeStamp) {
  Received r;
  if (buf && length > 0) r.payload.assign(buf, buf + length);
  r.uidLo = uidLo;
  r.uidHi = uidHi;
  r.capTimeStamp = capTimeStamp;
  std::lock_guard<std::mutex> lock(mu);
  received_.push_back(std::move(r));
  return 0;
}
int FakeAudioEngine::EnableVAD(bool enable) {
  Note(std::string(enable ? "EnableVAD 1" : "EnableVAD 0"));
  std::lock_guard<std::mutex> lock(mu);
  vad_ = enable;
  return 0;
}
bool FakeAudioEngine::IsVADEnabled() {
  std::lock_guard<std::mutex> lock(mu);
  return vad_;
}
int FakeAudioEngine::Reserved39(int value) {
  Note("Reserved39 " + std::to_string(value));
  return 0;
}
int FakeAudioEngine::SetAecKind(int kind) {
  Note("SetAecKind " + std::to_string(kind));
  return 0;
}
int FakeAudioEngine::EnableNS(bool enable) {
  Note(std::string(enable ? "EnableNS 1" : "EnableNS 0"));
  std::lock_guard<std::mutex> lock(mu);
  ns_ = enable;
  return 0;
}
bool FakeAudioEngine::IsNSEnabled() {
  std::lock_guard<std::mutex> lock(mu);
  return ns_;
}
int FakeAudioEngine::EnableAGC(bool enable) {
  Note(std::string(enable ? "EnableAGC 1" : "EnableAGC 0"));
  std::lock_guard<std::mutex> lock(mu);
  agc_ = enable;
  return 0;
}
bool FakeAudioEngine::IsAGCEnabled() {
  std::lock_guard<std::mutex> lock(mu);
  return agc_;
}
int FakeAudioEngine::GetParamBlock(std::uint8_t* dst, int length) {
  std::lock_guard<std::mutex> lock(mu);
  if (!dst || length < static_cast<int>(blobs[0].size())) return -1;
  std::copy(blobs[0].begin(), blobs[0].end(), dst);
  return 0;
}
int FakeAudioEngine::GetParamBlockLen(int* length) {
  std::lock_guard<std::mutex> lock(mu);
  if (!length) return -1;
  *length = static_cast<int>(blobs[0].size());
  return 0;
}
int FakeAudioEngine::GetParamByte(std::uint8_t* dst, int length) {
  std::lock_guard<std::mutex> lock(mu);
  if (!dst || length < static_cast<int>(blobs[1].size())) return -1;
  std::copy(blobs[1].begin(), blobs[1].end(), dst);
  return 0;
}
int FakeAudioEngine::GetParamByteLen(int* length) {
  std::lock_guard<std::mutex> lock(mu);
  if (!length) return -1;
  *length = static_cast<int>(blobs[1].size());
  return 0;
}
int FakeAudioEngine::GetRecvUserCount(int* count) {
  std::lock_guard<std::mutex> lock(mu);
  *count = reportedUserCount >= 0 ? reportedUserCount : static_cast<int>(recvUsers.size());
  return 0;
}
int FakeAudioEngine::GetRecvUserList(void* records, int* count) {
  Note("GetRecvUserList " + std::to_string(*count));
  std::lock_guard<std::mutex> lock(mu);
  const int n = std::min(*count, static_cast<int>(recvUsers.size()));
  for (int i = 0; i < n; ++i) {
    std::memcpy(static_cast<std::int32_t*>(records) + i * 8, recvUsers[i].data(), 32);
  }
  *count = n;
  return 0;
}
int FakeAudioEngine::EnableRecvStat(int enable) {
  Note("EnableRecvStat " + std::to_string(enable));
  return 0;
}
int FakeAudioEngine::WhiteListClearAudioRecvState(const std::uint32_t*, const std::uint32_t*,
                                                  int count) {
  Note("WhiteListClearAudioRecvState " + std::to_string(count));
  return 0;
}
int FakeAudioEngine::SetDspParam(const char* version, const char* name, int level, float value) {
  char text[120];
  std::snprintf(text, sizeof text, "SetDspParam %s %s %d %.3f", FaeStr(version).c_str(),
                FaeStr(name).c_str(), level, static_cast<double>(value));
  Note(text);
  return 0;
}
int FakeAudioEngine::GetDspInfo(const char* name, void* record, int size) {
  const std::string n = FaeStr(name);
  Note("GetDspInfo " + n + " " + std::to_string(size));
  std::lock_guard<std::mutex> lock(mu);
  if (n == "AGCinfo" && size == 32) std::memcpy(record, agcInfo, 32);
  if (n == "VADinfo" && size == 8) std::memcpy(record, vadInfo, 8);
  if (n == "antiDTX_CNGinfo" && size == 8) std::memcpy(record, cngInfo, 8);
  if (n == "howlinginfo" && size == 4) std::memcpy(record, &howlingInfo, 4);
  return 0;
}
int FakeAudioEngine::GetRsFecStatCount(int* count) {
  std::lock_guard<std::mutex> lock(mu);
  *count = rsFecCount;
  return 0;
}
int FakeAudioEngine::GetRsFecStatList(void* records, int* count, std::uint32_t* percent) {
  std::lock_guard<std::mutex> lock(mu);
  std::memset(records, 0, static_cast<std::size_t>(*count) * 36);
  *percent = rsFecValue;
  return 0;
}
int FakeAudioEngine::GetSpeechBreakInfo(void* out) {
  Note("GetSpeechBreakInfo");
  std::memset(out, 0, 12);
  return 0;
}
int FakeAudioEngine::GetSpeechBreakList(void* out, int* count) {
  Note("GetSpeechBreakList " + std::to_string(*count));
  std::lock_guard<std::mutex> lock(mu);
  const int n = std::min(*count, static_cast<int>(breakEntries.size()));
  for (int i = 0; i < n; ++i) {
    std::memcpy(static_cast<std::uint32_t*>(out) + i * 8, breakEntries[i].data(), 32);
  }
  *count = n;
  return 0;
}
int FakeAudioEngine::GetJitterStatCount(int* count) {
  std::lock_guard<std::mutex> lock(mu);
  *count = static_cast<int>(jitterEntries.size());
  return 0;
}
int FakeAudioEngine::GetJitterStatList(void* records, int* count) {
  std::lock_guard<std::mutex> lock(mu);
  const int n = std::min(*count, static_cast<int>(jitterEntries.size()));
  for (int i = 0; i < n; ++i) {
    std::memcpy(static_cast<std::int32_t*>(records) + i * 9, jitterEntries[i].data(), 36);
  }
  *count = n;
  return 0;
}
int FakeAudioEngine::SetJitterMinDelay(int ms) {
  Note("SetJitterMinDelay " + std::to_string(ms));
  return 0;
}
int FakeAudioEngine::SetJitterParams(int floor, int ceiling, int percent) {
  Note("SetJitterParams " + std::to_string(floor) + " " + std::to_string(ceiling) + " " +
       std::to_string(percent));
  return 0;
}
int FakeAudioEngine::GetAecInfo(void* record) {
  std::lock_guard<std::mutex> lock(mu);
  std::memcpy(record, aecRecord, sizeof aecRecord);
  return 0;
}
bool FakeAudioEngine::EnableLoopback(bool enable) {
  Note(std::string(enable ? "EnableLoopback 1" : "EnableLoopback 0"));
  std::lock_guard<std::mutex> lock(mu);
  return loopbackResult;
}
int FakeAudioEngine::EnableFecMerge(bool enable) {
  Note(std::string(enable ? "EnableFecMerge 1" : "EnableFecMerge 0"));
  return 0;
}

// ---- Devices. ----

int FakeAudioEngine::FillDevice(const std::vector<Device>& list, int index, SpEngDevInfo* info) {
  if (!info || index < 0 || index >= static_cast<int>(list.size())) {
    return static_cast<int>(0x80000001u);
  }
  std::memset(info, 0, sizeof *info);
  std::snprintf(info->strDevNameUTF8, sizeof info->strDevNameUTF8, "%s",
                list[static_cast<std::size_t>(index)].name.c_str());
  std::snprintf(info->strDevIdUTF8, sizeof info->strDevIdUTF8, "%s",
                list[static_cast<std::size_t>(index)].id.c_str());
  return 0;
}
int FakeAudioEngine::GetOutDevCnt(int* count) {
  std::lock_guard<std::mutex> lock(mu);
  *count = static_cast<int>(speakers.size());
  return 0;
}
int FakeAudioEngine::GetOutDevName(int index, SpEngDevInfo* info) {
  std::lock_guard<std::mutex> lock(mu);
  return FillDevice(speakers, index, info);
}
int FakeAudioEngine::SelOutDev(int index) {
  Note("SelOutDev " + std::to_string(index));
  return 0;
}
int FakeAudioEngine::GetOutDevVol(std::uint32_t* volume) {
  std::lock_guard<std::mutex> lock(mu);
  *volume = speakerVolume_;
  return 0;
}
int FakeAudioEngine::SetOutDevVol(std::uint32_t volume) {
  Note("SetOutDevVol " + std::to_string(volume));
  std::lock_guard<std::mutex> lock(mu);
  speakerVolume_ = volume;
  return 0;
}
int FakeAudioEngine::GetOutDevLvl(int* level) {
  *level = 11;
  return 0;
}
int FakeAudioEngine::GetCurrentRndDeviceInfo(SpEngDevInfo* info) {
  std::lock_guard<std::mutex> lock(mu);
  return FillDevice({currentSpeaker}, 0, info);
}
int FakeAudioEngine::GetCapDevCnt(int* count) {
  std::lock_guard<std::mutex> lock(mu);
  *count = static_cast<int>(mics.size());
  return 0;
}
int FakeAudioEngine::GetCapDevName(int index, SpEngDevInfo* info) {
  std::lock_guard<std::mutex> lock(mu);
  return FillDevice(mics, index, info);
}
int FakeAudioEngine::SelCapDev(int index) {
  Note("SelCapDev " + std::to_string(index));
  return 0;
}
int FakeAudioEngine::GetCapDevVol(std::uint32_t* volume) {
  std::lock_guard<std::mutex> lock(mu);
  *volume = micVolume_;
  return 0;
}
int FakeAudioEngine::SetCapDevVol(std::uint32_t volume) {
  Note("SetCapDevVol " + std::to_string(volume));
  std::lock_guard<std::mutex> lock(mu);
  micVolume_ = volume;
  return 0;
}
int FakeAudioEngine::GetCapDevLvl(int* level) {
  *level = 22;
  return 0;
}
int FakeAudioEngine::GetCurrentCapDeviceInfo(SpEngDevInfo* info) {
  std::lock_guard<std::mutex> lock(mu);
  return FillDevice({currentMic}, 0, info);
}

// ---- Engine statistics. ----

int FakeAudioEngine::strcatAudioEngineStat(char* text, int size) {
  return std::snprintf(text, static_cast<std::size_t>(size), "fake engine stat");
}
int FakeAudioEngine::getAudioEngineInfo(VELM_AACLIB_SDK::VelmAudioEngineInfo* out) {
  if (!out) return -1;
  std::lock_guard<std::mutex> lock(mu);
  *out = engineInfo;
  return 0;
}
int FakeAudioEngine::GetLastPlayTimeStamps(std::uint32_t uinLow, std::uint32_t uinHigh,
                                           std::int32_t* cap, std::int32_t* sys) {
  if (!cap || !sys) return -1;
  std::lock_guard<std::mutex> lock(mu);
  auto it = lastPlay.find((std::uint64_t{uinHigh} << 32) | uinLow);
  if (it == lastPlay.end()) return -1;
  *cap = it->second.first;
  *sys = it->second.second;
  return 0;
}
int FakeAudioEngine::GetDecodeChannelValue(std::uint32_t uinLow, std::uint32_t uinHigh) {
  Note("GetDecodeChannelValue " + std::to_string(uinLow) + " " + std::to_string(uinHigh));
  std::lock_guard<std::mutex> lock(mu);
  return dynamicVolume;
}
int FakeAudioEngine::GetDeviceInfo(VELM_AACLIB_SDK::VelmDeviceInfo* out) {
  if (!out) return -1;
  *out = VELM_AACLIB_SDK::VelmDeviceInfo{};
  out->ioBufferMs = 20;
  return 0;
}

// ---- Data interface. ----

int FakeAudioEngine::RegisterDataCallback(int src, DataCallback fcb, void* userData) {
  Note("RegisterDataCallback " + std::to_string(src));
  if (!fcb || src < 0 || src > 12) return -1;
  std::lock_guard<std::mutex> lock(mu);
  data_[src].emplace_back(fcb, userData);
  return 0;
}
int FakeAudioEngine::UnregisterDataCallback(int src, DataCallback fcb) {
  Note("UnregisterDataCallback " + std::to_string(src));
  std::lock_guard<std::mutex> lock(mu);
  auto& list = data_[src];
  list.erase(
      std::remove_if(list.begin(), list.end(), [fcb](const auto& e) { return e.first == fcb; }),
      list.end());
  return 0;
}
int FakeAudioEngine::UnregisterAll(int src) {
  Note("UnregisterAll " + std::to_string(src));
  std::lock_guard<std::mutex> lock(mu);
  data_[src].clear();
  return 0;
}
int FakeAudioEngine::SetDataSrc(int src, bool on) {
  Note("SetDataSrc " + std::to_string(src) + " " + (on ? "1" : "0"));
  std::lock_guard<std::mutex> lock(mu);
  if (on) {
    sourcesOn_.insert(src);
  } else {
    sourcesOn_.erase(src);
  }
  return 0;
}
bool FakeAudioEngine::IsDataSrcOn(int src) {
  std::lock_guard<std::mutex> lock(mu);
  return sourcesOn_.count(src) != 0;
}
int FakeAudioEngine::SetAudioDataFormat(int src, const audio_param*) {
  Note("SetAudioDataFormat " + std::to_string(src));
  return 0;
}
int FakeAudioEngine::GetAudioDataFormat(int src, audio_param* out) {
  Note("GetAudioDataFormat " + std::to_string(src));
  if (out) *out = audio_param{48000, 2, 16};
  return 0;
}
int FakeAudioEngine::SetAudioDataVolume(int src, DataCallback, float) {
  Note("SetAudioDataVolume " + std::to_string(src));
  return 0;
}
int FakeAudioEngine::GetAudioDataVolume(int src, DataCallback, float* out) {
  Note("GetAudioDataVolume " + std::to_string(src));
  if (out) *out = 1.0F;
  return 0;
}
int FakeAudioEngine::SetVoiceChangeType(int type) {
  Note("SetVoiceChangeType " + std::to_string(type));
  return 0;
}
int FakeAudioEngine::SetAudioDataVolumeLevel(int src, DataCallback, int) {
  Note("SetAudioDataVolumeLevel " + std::to_string(src));
  return 0;
}
int FakeAudioEngine::GetAudioDataVolumeLevel(int src, DataCallback, int* level) {
  Note("GetAudioDataVolumeLevel " + std::to_string(src));
  if (level) *level = 61;
  return 0;
}
int FakeAudioEngine::ExternalFillCapBuffer(const void*, int len, int, int, int) {
  Note("ExternalFillCapBuffer " + std::to_string(len));
  return 0;
}
int FakeAudioEngine::ExternalPullRndBuffer(const void*, int len, int, int, int) {
  Note("ExternalPullRndBuffer " + std::to_string(len));
  return 0;
}

}  // namespace lantrel_test
