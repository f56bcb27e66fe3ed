#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "MediaEngine/MediaEngine/AudioSinks.h"
#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/VideoCtrl/CVideoEncSession.h"
#include "MediaEngine/VideoCtrl/CVideoSession.h"
#include "MediaEngine/VideoCtrl/VCodec.h"
#include "MediaEngine/VideoCtrl/VidFluEva.h"
#include "MediaEngine/VideoCtrl/VideoPipelineFactory.h"
#include "MediaEngine/VideoUtil/VidConvertProc.h"
#include "MediaEngine/include/IMediaEngineSink.h"
#include "MediaEngine/include/LogWriter.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libSpeechEngine/include/SpeechEngine.h"
#include "platform/ComponentRegistry.h"

#define MELOG(level, ...) AVLOG(level, "CMultiMediaEngine", __VA_ARGS__)

namespace {

std::atomic<std::uint32_t> g_meAudioCategory{0};
std::atomic<std::int32_t> g_meBackgroundMusicMode{0};

constexpr std::uint32_t kMeMissing = 0xFFFFFFFFu;  // −1 of the reserved audio operations
constexpr int kMeAbilityBitRate = 5120;

// Fills `entries` (by profile, highest first) from one probe's record.
void MeFillAbility(EngineAbility* ability, const CodecAbility& probe, const int (&entries)[3],
                   int direction, int hardware) {
  int count = 1;
  if (probe.maxCodecType == 5) {
    count = 3;
  } else if (probe.maxCodecType == 4) {
    count = 2;
  }
  // Entries are listed lowest profile first: {profile 3, profile 4, profile 5}.
  for (int i = 0; i < count; ++i) {
    stVideoAbility& a = ability->abilities[entries[i]];
    a.profile = 3 + i;
    a.direction = direction;
    a.maxHeight = probe.maxHeight;
    a.maxWidth = probe.maxWidth;
    a.maxFrameRate = probe.maxFrameRate;
    a.maxBitRate = kMeAbilityBitRate;
    a.maxMbRate = probe.maxMbPerSecond;
    a.supported = 1;
    a.hardware = hardware;
  }
}

CodecAbility MeProbe(IVideoPipelineFactory* factory, VideoAbilityProbe which) {
  CodecAbility record;
  std::unique_ptr<VCodec> probe = factory->CreateAbilityProbe(which);
  if (probe) {
    CodecAbility* p = &record;
    probe->GetAbility(&p);
  }
  return record;
}

}  // namespace

std::uint32_t GetMEAudioCategory() { return g_meAudioCategory.load(); }
std::int32_t GetMEBackgroundMusicMode() { return g_meBackgroundMusicMode.load(); }

bool CreateMultiMediaEngine(const std::u16string& configPath, morvane::av::IMultiMediaEngine** out,
                            std::uint32_t audioCategory, bool isDegreeFixed, bool isSubVideo,
                            std::int32_t backgroundMusicMode) {
  MELOG(1, "CreateMultiMediaEngine audioCategory[%d] isDegreeFixed[%d]",
        static_cast<int>(audioCategory), isDegreeFixed ? 1 : 0);
  g_meAudioCategory = audioCategory;
  g_meBackgroundMusicMode = backgroundMusicMode;
  auto* engine = new CMultiMediaEngine(configPath, isSubVideo);
  SetIsDegreeFixed(isDegreeFixed);
  if (out) {
    *out = engine;
  } else {
    engine->Release();
  }
  return true;
}

CMultiMediaEngine::CMultiMediaEngine(const std::u16string& configPath, bool isSubVideo)
    : configPath_(configPath), subVideo_(isSubVideo) {
  ResetVideoParam();
  InitVideoEncStat(&encStat_);
  capturedFrames_.Init(true);
  receivedAudio_.Init(false);
  ResetReceiveStats(&recvStats_);
  MELOG(1, "CMultiMediaEngine");
  ResetLossWindow(&ProcessLossWindowEstimator());
  audioEntry_ =
      platform::ComponentRegistry::instance().get<IMEAudioEngineEntry>(kMEAudioEngineEntryName);
  DetectAbility();
  FetchAudioAbilityBlobs();
  recvAudioRate_ = std::make_unique<RateWindow>(400, 0.9765625F);
}

CMultiMediaEngine::~CMultiMediaEngine() {
  MELOG(1, "~CMultiMediaEngine");
  for (std::uint32_t kind = 1; kind <= 4; ++kind) StopStreamKind(kind);
  UnInitAudEngine();
  MELOG(1, "~CMultiMediaEngine for exitroom anr 1.");
  delete[] ability_.blob1;
  ability_.blob1 = nullptr;
  ability_.blob1Size = 0;
  MELOG(1, "~CMultiMediaEngine for exitroom anr 2.");
  delete[] ability_.blob2;
  ability_.blob2 = nullptr;
  ability_.blob2Size = 0;
  MELOG(1, "~CMultiMediaEngine for exitroom anr 3.");
  {
    std::lock_guard<std::mutex> lock(instanceMu_);
    if (instance_ && audioEntry_) audioEntry_->DestroyInstance(instance_);
    instance_ = nullptr;
    m_pEngineStat.store(nullptr);
  }
  MELOG(1, "~CMultiMediaEngine for exitroom anr 4.");
  std::map<int, std::unique_ptr<VidFluEva>> evaluators;
  {
    std::lock_guard<std::mutex> lock(fluMu_);
    evaluators.swap(fluEvas_);
  }
  evaluators.clear();
  MELOG(1, "~CMultiMediaEngine for exitroom anr 5.");
  MELOG(1, "~CMultiMediaEngine for exitroom anr 6.");
  MELOG(1, "~CMultiMediaEngine for exitroom anr 7.");
  recvAudioRate_.reset();
  MELOG(1, "~CMultiMediaEngine for exitroom anr 8.");
}

void CMultiMediaEngine::ResetVideoParam() {
  videoParam_ = morvane::av::MEVideoParam();
  videoParam_.big.codec = 1;
  videoParam_.small.codec = 1;
}

void CMultiMediaEngine::DetectAbility() {
  std::shared_ptr<IVideoPipelineFactory> factory = GetVideoPipelineFactory();
  const CodecAbility enc = MeProbe(factory.get(), kProbeSoftwareEncoder);
  const CodecAbility dec = MeProbe(factory.get(), kProbeSoftwareDecoder);
  const CodecAbility hw = MeProbe(factory.get(), kProbeHardwareDecoder);
  ClientInfo& info = ability_.clientInfo;
  info.texts[1] = "apple";
  info.texts[2] = "oxs";
  info.texts[3] = "";
  info.texts[4] = "oxs";
  info.texts[5] = "";
  MeFillAbility(&ability_, enc, {2, 4, 6}, 1, 0);
  MeFillAbility(&ability_, dec, {3, 5, 7}, 2, 0);
  if (hw.maxWidth != 0 && hw.maxHeight != 0) {
    MELOG(2, "m_pHd264Dec stVideoAbility[enHd264DecHp].maxsize [%dx%d]", hw.maxWidth, hw.maxHeight);
    MeFillAbility(&ability_, hw, {10, 11, 12}, 2, 1);
  }
  for (int i = 0; i < 2; ++i) {
    stVideoAbility& a = ability_.abilities[i];
    a.profile = 2;
    a.direction = i + 1;
    a.maxHeight = 480;
    a.maxWidth = 640;
    a.maxFrameRate = 20;
    a.maxBitRate = 1024;
    a.maxMbRate = 24000;
    a.supported = 1;
    a.hardware = 0;
  }
}

bool CMultiMediaEngine::EnsureAudioInstanceLocked() {
  if (instance_) return true;
  if (subVideo_) {
    MELOG(1, "sub video do not need VELM_WinDLL_CreateInstanceConfigStr.");
    return false;
  }
  if (!audioEntry_) return false;
  const char* config = "";
  if (g_meBackgroundMusicMode.load() == 1) {
    MELOG(1, "CMultiMediaEngine backgroundMusicMode == 1");
    config = "NotMixWithOthers";
  }
  instance_ =
      audioEntry_->CreateInstanceConfigStr(config, static_cast<int>(g_meAudioCategory.load()));
  return instance_ != nullptr;
}

void CMultiMediaEngine::FetchAudioAbilityBlobs() {
  VELM_AACLIB_SDK::CSpeechEngine* pn = nullptr;
  if (!GetEngineInterface("velm_pn", reinterpret_cast<void**>(&pn)) || !pn) return;
  std::uint8_t** blobs[2] = {&ability_.blob1, &ability_.blob2};
  std::uint32_t* sizes[2] = {&ability_.blob1Size, &ability_.blob2Size};
  for (int which = 0; which < 2; ++which) {
    delete[] * blobs[which];
    *blobs[which] = nullptr;
    *sizes[which] = 0;
    int size = 0;
    if (which == 0) {
      pn->GetParamBlockLen(&size);
    } else {
      pn->GetParamByteLen(&size);
    }
    if (size <= 0) continue;
    *sizes[which] = static_cast<std::uint32_t>(size);
    *blobs[which] = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]();
    if (!*blobs[which]) continue;  // absent, its size kept
    if (which == 0) {
      pn->GetParamBlock(*blobs[which], size);
    } else {
      pn->GetParamByte(*blobs[which], size);
    }
  }
}

VELM_AACLIB_SDK::CVELMInstance* CMultiMediaEngine::GetVelmInstance() {
  std::lock_guard<std::mutex> lock(instanceMu_);
  return instance_;
}

void CMultiMediaEngine::SetAudioCategory(std::int32_t category) {
  g_meAudioCategory = static_cast<std::uint32_t>(category);
  std::lock_guard<std::mutex> lock(instanceMu_);
  if (instance_ && audioEntry_) audioEntry_->DestroyInstance(instance_);
  instance_ = nullptr;
  m_pEngineStat.store(nullptr);
}

bool CMultiMediaEngine::GetEngineAbility(EngineAbility* out) {
  if (!out) return false;
  *out = ability_;
  return true;
}

void CMultiMediaEngine::SetSink(::IMediaEngineSink* sink) { sink_ = sink; }

void CMultiMediaEngine::SetReportCallback(morvane::av::IAVReportCallback* report) {
  report_ = report;
}

bool CMultiMediaEngine::SetSelfUin(std::uint64_t uin) {
  selfUin_ = uin;
  return true;
}

void CMultiMediaEngine::SetTorvelScene(std::int32_t scene) {
  scene_ = scene;
  MELOG(1, "SetTorvelScene = %d", scene);
}

void CMultiMediaEngine::SetTorvelRoleType(std::int32_t roleType) {
  MELOG(1, "SetTorvelRoleType = %d", roleType);
}

bool CMultiMediaEngine::CallMethod(std::uint32_t command, std::uint32_t value) {
  if (command == kIgnoredCommand) return true;
  if (command == kSkipFrameCommand) {
    MELOG(3, "MECmd_SkipFrame[%lu]", static_cast<unsigned long>(value));
    skipFrame_ = value;
    return true;
  }
  return false;
}

std::int32_t CMultiMediaEngine::SetKeyFrameRequest(std::int32_t value) {
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (m_pVideoEncSess) m_pVideoEncSess->SetKeyFrameRequest(value);
  return 1;
}

std::int32_t CMultiMediaEngine::SetOption(std::int32_t kind, std::int32_t value) {
  if (kind == 10) InitAudEngine();
  if (kind == 6) SetOption6Flag(value != 0);
  return 1;
}

bool CMultiMediaEngine::StartStream(std::uint32_t stream,
                                    const morvane::av::MEStreamSelect* select) {
  if (stream >= kStreamKinds) return false;
  if (m_arStreams[stream].load()) return true;
  if ((stream == 3 || stream == 4) && select) {
    std::lock_guard<std::mutex> lock(audioMu_);
    m_argAudio.micIndex = select->micIndex;
    m_argAudio.micId = select->micId;
    m_argAudio.speakerIndex = select->speakerIndex;
    m_argAudio.speakerId = select->speakerId;
    MELOG(3, "StartStream(%d, %p) nRecDevId[%u] nPlayDevId[%u]", static_cast<int>(stream),
          static_cast<const void*>(select), static_cast<unsigned>(select->micIndex),
          static_cast<unsigned>(select->speakerIndex));
  }
  if (stream == 3) {
    MELOG(1, "CMultiMediaEngine::StartStream EnableMic(true)");
    InitAudEngine();
    if (VELM_AACLIB_SDK::CSpeechEngine* pn = m_pAudioEngine.load()) pn->EnableMic(true);
  } else if (stream == 4) {
    MELOG(1, "CMultiMediaEngine::StartStream EnableSpeaker(true)");
    InitAudEngine();
    if (VELM_AACLIB_SDK::CSpeechEngine* pn = m_pAudioEngine.load()) pn->EnableSpeaker(true);
  }
  m_arStreams[stream] = true;
  return true;
}

void CMultiMediaEngine::StopStream(std::uint32_t stream) { StopStreamKind(stream); }

bool CMultiMediaEngine::StopStreamKind(std::uint32_t stream) {
  if (stream >= kStreamKinds) return false;
  if (!m_arStreams[stream].exchange(false)) return true;
  switch (stream) {
    case 1: {
      MELOG(1, "StopStream(GVStream_VideoEnc)");
      std::lock_guard<std::mutex> lock(encoderMu_);
      ResetVideoParam();
      if (m_pVideoEncSess) {
        std::map<int, std::int64_t> records;
        m_pVideoEncSess->GetStallRecords(&records);
        for (const auto& [key, ms] : records) stallRecords_[key] += ms;
        stallTotal_ += m_pVideoEncSess->GetStallTotal();
        spareStalls_.clear();
        lastStallRead_ = 0;
        m_pVideoEncSess->UnInit();
        m_pVideoEncSess.reset();
      }
      converter_.reset();
      break;
    }
    case 2: {
      MELOG(3, "StopStream(GVStream_VideoDec)");
      std::map<std::uint32_t, std::shared_ptr<CVideoSession>> sessions;
      {
        std::lock_guard<std::mutex> lock(decodeMu_);
        sessions.swap(decoders_);
      }
      // Outside the decode lock: a decode thread may be calling into the engine.
      for (auto& [index, session] : sessions) {
        MELOG(1, "CODEC_CONTROL. Video Decoder. Stop. pSession = %p.",
              static_cast<void*>(session.get()));
        session->UnInit();
        session->SetReportCallback(nullptr);
        session.reset();
      }
      break;
    }
    case 3:
    case 4: {
      VELM_AACLIB_SDK::CSpeechEngine* pn = m_pAudioEngine.load();
      if (pn) {
        MELOG(1, stream == 3 ? "CMultiMediaEngine::StopStream EnableMic(false)"
                             : "CMultiMediaEngine::StopStream EnableSpeaker(false)");
        if (stream == 3) {
          pn->EnableMic(false);
        } else {
          pn->EnableSpeaker(false);
        }
      }
      break;
    }
    default:
      break;
  }
  return true;
}

bool CMultiMediaEngine::IsStreamStarted(std::uint32_t stream) {
  return stream < kStreamKinds && m_arStreams[stream].load();
}

int CMultiMediaEngine::OnDecFrameInfo(int, uint32_t value, const FrameForDec*) {
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (m_pVideoEncSess) m_pVideoEncSess->SetKeyFrameRequest(static_cast<int>(value));
  return 1;
}

int CMultiMediaEngine::OnDecEvent(int) { return 1; }
int CMultiMediaEngine::OnRequireKeyFrame(int, int) { return 1; }

bool CMultiMediaEngine::SetVidFluEvaTime(int capturePoint, uint32_t tick) {
  std::lock_guard<std::mutex> lock(fluMu_);
  auto it = fluEvas_.find(capturePoint);
  if (it == fluEvas_.end()) {
    std::unique_ptr<VidFluEva> eva =
        GetVideoPipelineFactory()->CreateFluencyEvaluator(capturePoint);
    if (!eva) return false;
    it = fluEvas_.emplace(capturePoint, std::move(eva)).first;
  }
  it->second->AddFrameTime(tick);
  return true;
}

void CMultiMediaEngine::AddDecodeSessionForTesting(std::uint32_t index,
                                                   std::shared_ptr<CVideoSession> session) {
  std::lock_guard<std::mutex> lock(decodeMu_);
  decoders_[index] = std::move(session);
}

std::size_t CMultiMediaEngine::DecodeSessionCountForTesting() {
  std::lock_guard<std::mutex> lock(decodeMu_);
  return decoders_.size();
}

void CMultiMediaEngine::SetEncodeSessionForTesting(std::unique_ptr<CVideoEncSession> session) {
  std::lock_guard<std::mutex> lock(encoderMu_);
  m_pVideoEncSess = std::move(session);
}

std::uint32_t CMultiMediaEngine::FluencyIntervalsForTesting(int capturePoint) {
  std::lock_guard<std::mutex> lock(fluMu_);
  auto it = fluEvas_.find(capturePoint);
  return it == fluEvas_.end() || !it->second
             ? 0
             : static_cast<std::uint32_t>(it->second->intervalCount());
}

std::vector<std::u16string> CMultiMediaEngine::UinListForTesting(int which) {
  std::lock_guard<std::mutex> lock(listMu_);
  return uinLists_[which & 1];
}

void CMultiMediaEngine::SetEngineStringLists(std::uint32_t count1, const std::u16string* list1,
                                             std::uint32_t count2, const std::u16string* list2) {
  std::lock_guard<std::mutex> lock(listMu_);
  uinLists_[0].assign(list1, list1 ? list1 + count1 : list1);
  uinLists_[1].assign(list2, list2 ? list2 + count2 : list2);
}

// ---- The reserved audio category and state operations. ----

std::uint32_t CMultiMediaEngine::ChangeAudioCategory(std::uint32_t) { return kMeMissing; }
std::uint32_t CMultiMediaEngine::GetCurrentAudioCategory() { return kMeMissing; }
std::uint32_t CMultiMediaEngine::PauseAudio() { return kMeMissing; }
void CMultiMediaEngine::ResumeAudio() { StartAudEngine(); }
std::uint32_t CMultiMediaEngine::QueryEngineAudioState() { return kMeMissing; }
