#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "MediaEngine/LogWriter/LogWriter.h"
#include "MediaEngine/MediaEngine/AudioSinks.h"
#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/VideoCtrl/CVideoEncSession.h"
#include "MediaEngine/VideoCtrl/CVideoSession.h"
#include "MediaEngine/VideoCtrl/VCodec.h"
#include "MediaEngine/VideoCtrl/VidFluEva.h"
#include "MediaEngine/VideoCtrl/VideoPipelineFactory.h"
#include "MediaEngine/VideoUtil/VidConvertProc.h"
#include "av/engine/Include/IMediaEngineSink.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libSpeechEngine/include/SpeechEngine.h"
#include "platform/ComponentRegistry.h"

#define MELOG(level, ...) AVLOG(level, "CMultiMediaEngine", __VA_ARGS__)

namespace {

std::atomic<std::uint32_t> g_meAudioCategory{0};
std::atomic<std::int32_t> g_meBackgroundMusicMode{0};

constexpr std::uint32_t kMeMissing = 0xFFFFFFFFu;  // −1 of the reserved audio operations
constexpr int kMeAbilityBitRate = 5120;
constexpr std::uint32_t kMeHeaderBytes = 6;
constexpr std::uint32_t kMeMaxPacket = 1501;
constexpr int kMeRecvFluencyBase = 16384;
constexpr std::uint64_t kMeFluencySummaryMs = 2000;
constexpr std::uint32_t kMaxVideoQuality = 50;  // quality figures run 0 to 50

std::uint64_t MeNow() { return VELM_AACLIB_SDK::SysGetTickCount(); }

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

// ---- Receive side. ----

bool CMultiMediaEngine::UpdateRecvStatistics(std::uint64_t sender, std::uint32_t seq,
                                             const std::uint8_t* packet) {
  if (!packet) return false;
  FeedRecvStatistics(sender, seq, packet, true);
  return true;
}

void CMultiMediaEngine::FeedRecvStatistics(std::uint64_t sender, std::uint32_t seq,
                                           const std::uint8_t* packet, bool fromUpdate) {
  std::uint32_t stamp = 0;
  std::memcpy(&stamp, packet, 4);
  std::lock_guard<std::mutex> lock(qosMu_);
  // A caller that reports a packet through UpdateRecvStatistics and then hands the same packet
  // to ReceiveNetData has it counted once.
  if (!fromUpdate && fedByUpdate_ && fedSender_ == sender && fedSeq_ == seq) {
    fedByUpdate_ = false;
    return;
  }
  fedByUpdate_ = fromUpdate;
  fedSender_ = sender;
  fedSeq_ = seq;
  CalQosParam(&ProcessLossWindowEstimator(), seq, stamp);
  UpdateStatistics(&recvStats_, seq, stamp);
}

bool CMultiMediaEngine::ReceiveNetData(std::uint32_t index, std::uint64_t sender, std::uint32_t seq,
                                       const std::uint8_t* body, std::uint32_t length,
                                       std::int32_t* playDelay) {
  if (!body || length < kMeHeaderBytes) return false;
  if (length >= kMeMaxPacket) {
    MELOG(1, "nDataLen:not right %d ", static_cast<int>(length));
    return false;
  }
  FeedRecvStatistics(sender, seq, body, false);
  const int type = body[4];
  const int subType = body[5];
  MELOG(4, "recvtest:type:%d,deseq:%d,uin:%llu", type, static_cast<int>(seq),
        static_cast<unsigned long long>(sender));
  if ((type == 2 || type == 3) && (subType == 1 || subType == 2) && skipFrame_.load() != 0) {
    return true;
  }
  if (type == 1) {
    const std::int64_t now = static_cast<std::int64_t>(MeNow());
    receivedAudio_.Add(static_cast<std::int32_t>(length));
    {
      std::lock_guard<std::mutex> lock(rateMu_);
      recvAudioRate_->Update(static_cast<std::int32_t>(length + 48), now);
      recvAudioKbps_ = recvAudioRate_->Rate(now) * 8;
      ++recvAudioPackets_;
      lastAudioTick_ = now;
    }
    ReceiveAudio(sender, body, length, playDelay);
    return true;
  }
  if (type != 2 && type != 3 && type != 7) return false;
  if (!m_arStreams[2].load()) return false;
  if (static_cast<std::int32_t>(index) <= 0) {
    MELOG(3, "nIndex:not right %d ", static_cast<int>(index));
    return false;
  }
  if (!SetVidFluEvaTime(kMeRecvFluencyBase + static_cast<int>(index), MeNow())) {
    MELOG(1, "!!!!!CMultiMediaEngine::ReceiveNetData: fail to set vid flu eva time, cpIdx %d.\n",
          kMeRecvFluencyBase);
  }
  std::shared_ptr<CVideoSession> session = DecodeSessionFor(index, sender, type);
  if (!session) return false;
  const int scene = scene_.load();
  if (scene == 4) {
    m_bHwDec = false;
    decOutMode_ = 0;
  }
  session->SetDecVideoType(type == 7 ? 2 : 1);
  session->SetSubVideoLevel(decOption_.load());
  session->SetSceneParam(scene);
  session->SetHwDecFlag(m_bHwDec.load(), decOutMode_.load());
  std::int32_t userInt = 1;
  std::uint8_t userByte = 1;
  {
    std::lock_guard<std::mutex> lock(tableMu_);
    for (const morvane::av::MEDecodeOption& e : decTable_) {
      if (e.tinyId == sender) {
        userInt = e.option;
        userByte = e.flag;
      }
    }
  }
  session->SetUserDecodeFlag(userByte);
  session->SetVideoSrcType(userInt);
  session->ReceiveData(sender, type, body, length, type);
  return true;
}

std::shared_ptr<CVideoSession> CMultiMediaEngine::DecodeSessionFor(std::uint32_t index,
                                                                   std::uint64_t sender, int type) {
  // Looked up and made under the decode lock, so two first packets make one session.
  std::lock_guard<std::mutex> lock(decodeMu_);
  auto it = decoders_.find(index);
  if (it != decoders_.end()) return it->second;
  auto session = std::make_shared<CVideoSession>(1, headerFlag_.load(), 0);
  session->SetReportCallback(report_.load());
  MELOG(1, "CreateDecSession bHwDec[%d] index[%u]", m_bHwDec.load() ? 1 : 0,
        static_cast<unsigned>(index));
  if (scene_.load() == 4) {
    m_bHwDec = false;
    decOutMode_ = 0;
  }
  session->SetSceneParam(scene_.load());
  session->SetHwDecFlag(m_bHwDec.load(), decOutMode_.load());
  if (!session->Init(static_cast<int>(index) - 1, sink_.load(), this)) {
    MELOG(1, "CODEC_CONTROL. Video Decoder. Init failed. index = %u.",
          static_cast<unsigned>(index));
    return nullptr;
  }
  session->SetStreamKind(type);
  MELOG(1, "CODEC_CONTROL. Video Decoder. Start. pSession = %p, tiny id = %llu, index = %d.",
        static_cast<void*>(session.get()), static_cast<unsigned long long>(sender),
        static_cast<int>(index));
  session->SetMECallback(this);
  session->SetUdtSwitch(static_cast<int>(udtSwitch_.load()));
  decoders_.emplace(index, session);
  return session;
}

std::shared_ptr<CVideoSession> CMultiMediaEngine::FindDecodeSession(std::uint32_t index) {
  std::lock_guard<std::mutex> lock(decodeMu_);
  auto it = decoders_.find(index);
  return it == decoders_.end() ? nullptr : it->second;
}

void CMultiMediaEngine::StopDecoder(std::uint32_t index) { StopDecoderIndex(index); }

bool CMultiMediaEngine::StopDecoderIndex(std::uint32_t index) {
  if (static_cast<std::int32_t>(index) <= 0) return false;
  std::shared_ptr<CVideoSession> session;
  {
    std::lock_guard<std::mutex> lock(decodeMu_);
    auto it = decoders_.find(index);
    if (it == decoders_.end()) return false;
    session = std::move(it->second);
    decoders_.erase(it);
  }
  if (!session) return false;
  session->UnInit();
  session->SetReportCallback(nullptr);
  session.reset();
  MELOG(1, "MultiMediaEngine::StopDecoder %d", static_cast<int>(index));
  return true;
}

void CMultiMediaEngine::EnterBackgroundFlag(bool) {
  std::lock_guard<std::mutex> lock(decodeMu_);
  for (auto& [index, session] : decoders_) {
    session->EnterBackgroundFlag();
    MELOG(1, "CODEC_CONTROL. Video Decoder. EnterBackgroundFlag. pSession = %p.",
          static_cast<void*>(session.get()));
  }
}

void CMultiMediaEngine::SetUdtSwitch(std::uint32_t value) {
  if (udtSwitch_.exchange(value) == value) return;
  {
    std::lock_guard<std::mutex> lock(encoderMu_);
    if (m_pVideoEncSess) m_pVideoEncSess->SetUdtSwitch(static_cast<int>(value));
  }
  {
    std::lock_guard<std::mutex> lock(decodeMu_);
    for (auto& [index, session] : decoders_) session->SetUdtSwitch(static_cast<int>(value));
  }
  MELOG(1, "MultiME: SetUdtSwitch %d", static_cast<int>(value));
}

void CMultiMediaEngine::SetDecodeOptions(const morvane::av::MEDecodeOption* table,
                                         std::uint32_t count) {
  std::vector<morvane::av::MEDecodeOption> copy;
  if (table && static_cast<std::int32_t>(count) > 0) {
    copy.assign(table, table + std::min<std::uint32_t>(count, morvane::av::kMaxDecodeOptions));
  }
  std::lock_guard<std::mutex> lock(tableMu_);
  decTable_.swap(copy);
}

void CMultiMediaEngine::SetCPUVideoAbility(std::uint16_t ability) { decOption_ = ability; }

bool CMultiMediaEngine::ReadDecodeStat(std::uint32_t index, VideoDecStat* stat) {
  std::shared_ptr<CVideoSession> session = FindDecodeSession(index);
  if (!session || !session->GetRecvVideoStat(stat)) return false;
  std::lock_guard<std::mutex> lock(qosMu_);
  const LossWindowEstimator& qos = ProcessLossWindowEstimator();
  stat->loss_r = qos.loss;
  stat->jitter_r = qos.averageVariation;
  stat->avg_quality0 = std::min<std::uint32_t>(stat->avg_quality0, kMaxVideoQuality);
  stat->avg_quality1 = std::min<std::uint32_t>(stat->avg_quality1, kMaxVideoQuality);
  return true;
}

bool CMultiMediaEngine::GetRecvVideoStat(std::uint32_t index, morvane::av::MEVideoRecvStat* out) {
  {
    std::lock_guard<std::mutex> lock(encoderMu_);
    MaybeSummariseFluency();
  }
  VideoDecStat stat;
  if (!out || !ReadDecodeStat(index, &stat)) return false;
  MELOG(4, "decoderfps %d bit %d delay %d loss %4.1f  hwdec = %d", stat.dec_fps, stat.br_r,
        stat.delay, static_cast<double>(stat.loss_r), stat.hwDecoding);
  out->loss = stat.loss_r;
  out->lossRate = stat.jitter_r;
  out->bitrate = stat.br_r;
  out->counter4 = stat.br_dec;
  out->fps = stat.dec_fps;
  out->size1 = stat.dec_width;
  out->size2 = stat.dec_height;
  out->counterA = stat.dec_t;
  out->counterB = stat.pkt_r;
  out->delay = stat.delay;
  out->level1 = stat.avg_quality0;
  out->level2 = stat.avg_quality1;
  out->flags = stat.further1;
  out->counter = stat.free_count;
  out->trailing1 = stat.hwDecoding;
  out->trailing2 = stat.decoderValue;
  return true;
}

bool CMultiMediaEngine::GetDecVideoStat(std::uint32_t index, morvane::av::MEDecStat* out) {
  VideoDecStat stat;
  if (!out || !ReadDecodeStat(index, &stat)) return false;
  out->bitrate = stat.br_dec;
  out->fps = stat.dec_fps;
  out->width = stat.dec_width;
  out->height = stat.dec_height;
  return true;
}

void CMultiMediaEngine::GetVideoDistStat(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                                         std::uint32_t* d) {
  for (std::uint32_t* p : {a, b, c, d}) {
    if (p) *p = 0;
  }
}
void CMultiMediaEngine::UpdateRecvVideoStat(const morvane::av::MEVideoRecvSummary& summary) {
  MEAudioPacketStat record;
  record.valid = summary.levelMark;
  record.first = summary.level1;
  record.second = summary.level2;
  record.type = summary.flags;
  record.bytes = summary.counter;
  UpdateAudioPacketStat(record);
}

// ---- Send side. ----

void CMultiMediaEngine::OnRawStreamThunk(uint8_t, int length, const uint8_t* data, uint32_t,
                                         void* custom) {
  auto* self = static_cast<CMultiMediaEngine*>(custom);
  if (self->videoCallback_ && data && length > 0) {
    self->videoCallback_(data, static_cast<std::uint32_t>(length), self->videoCallbackUser_);
  }
}

CVideoEncSession* CMultiMediaEngine::EnsureEncSessionLocked(bool mainCommand) {
  if (m_pVideoEncSess) return m_pVideoEncSess.get();
  auto session = std::make_unique<CVideoEncSession>(1, sink_.load());
  if (mainCommand) {
    MELOG(1, "outputcallback:%p,custom:%p", reinterpret_cast<void*>(videoCallback_),
          videoCallbackUser_);
  }
  session->SetCodecCallBack(videoCallback_ ? &CMultiMediaEngine::OnRawStreamThunk : nullptr, this);
  if (mainCommand) session->SetDegreeFixed(GetIsDegreeFixed() ? 1 : 0);
  session->SetReportCallback(report_.load());
  session->Init(0);
  if (mainCommand) session->SetFitToSize(fitToSize_);
  if (headerFlag_.load()) session->SetHeaderFlag();
  session->SetEncoderOption(encoderOption_);
  session->SetPacedSend(pacedSend_);
  session->SetMECallback(this);
  session->SetUdtSwitch(static_cast<int>(udtSwitch_.load()));
  m_pVideoEncSess = std::move(session);
  return m_pVideoEncSess.get();
}

VidEncArgCmd CMultiMediaEngine::MakeEncCommand(int command, const morvane::av::MEVideoParam& p,
                                               const morvane::av::MEVideoBlock& block) {
  VidEncArgCmd c;
  c.command = command;
  c.codecType = block.codec;
  c.width = static_cast<int32_t>(block.width);
  c.height = static_cast<int32_t>(block.height);
  c.frameRate = static_cast<int32_t>(block.fps);
  c.bitRate = static_cast<int32_t>(block.bitrate);
  c.keyFrameInterval = static_cast<int32_t>(p.uiGop);
  c.maxQp = static_cast<int32_t>(block.maxQP);
  c.minQp = static_cast<int32_t>(block.minQP);
  c.gopType = static_cast<int32_t>(p.big.gop);
  c.hwFlag = 0;  // the record carries no per-block hardware switch
  c.tuning = static_cast<int32_t>(p.uiRcVbvRate);
  c.fecOutBand = static_cast<int32_t>(p.uiFecOutBand);
  return c;
}

bool CMultiMediaEngine::SendEncCommand(const VidEncArgCmd& cmd, bool create) {
  if (!m_arStreams[1].load()) return false;
  std::lock_guard<std::mutex> lock(encoderMu_);
  CVideoEncSession* session = m_pVideoEncSess.get();
  if (!session) {
    if (!create) return false;
    session = EnsureEncSessionLocked(cmd.command == enCmdCreatVidEncArg ||
                                     cmd.command == enCmdResetVidEncArg);
  }
  return session->WriteData(reinterpret_cast<const uint8_t*>(&cmd), sizeof cmd, 0, 0, 0, 0) == 1;
}

bool CMultiMediaEngine::SetVidFecArg(const morvane::av::MEVideoParam& p) {
  if (!m_arStreams[1].load()) return false;
  VidEncArgCmd c;
  c.command = enCmdFecArg;
  c.keyFrameInterval = static_cast<int32_t>(p.uiGop);
  c.packetSizes[0] = static_cast<int32_t>(p.uiIMtu);
  c.packetSizes[1] = static_cast<int32_t>(p.uiSPMtu);
  c.packetSizes[2] = static_cast<int32_t>(p.uiPMtu);
  const std::uint32_t fec[9] = {p.uiIFecPrecent, p.uiSPFecPercent, p.uiPFecPercent,
                                p.uiIFecMinPkg,  p.uiSPFecMinPkg,  p.uiPFecMinPkg,
                                p.uiIMinPkgSize, p.uiSPMinPkgSize, p.uiPMinPkgSize};
  for (int i = 0; i < 9; ++i) c.fec[i] = static_cast<int32_t>(fec[i]);
  c.spare = static_cast<int32_t>(p.uiFecType);
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (!m_pVideoEncSess) {
    MELOG(2, "SetVidFecArg() encode thread no start");
    return false;
  }
  return m_pVideoEncSess->WriteData(reinterpret_cast<const uint8_t*>(&c), sizeof c, 0, 0, 0, 0) ==
         1;
}

bool CMultiMediaEngine::ApplyBlock(const morvane::av::MEVideoParam& p, bool small) {
  const morvane::av::MEVideoBlock& block = small ? p.small : p.big;
  morvane::av::MEVideoBlock stored;
  bool hasSession;
  {
    std::lock_guard<std::mutex> lock(encoderMu_);
    stored = small ? videoParam_.small : videoParam_.big;
    hasSession = m_pVideoEncSess != nullptr;
  }
  if (block.codec == 0 || block == stored) return true;
  if (stored.codec == 1 && block.codec == 1) return true;
  bool ok;
  std::int32_t event = 0;
  if (stored.codec == 1) {
    ok = SendEncCommand(
        MakeEncCommand(small ? enCmdCreatSmallVidEncArg : enCmdCreatVidEncArg, p, block), true);
    MELOG(1,
          small ? "CODEC_CONTROL. Video Encoder. CreateVidSmallEncArg. bRet = %d."
                : "CODEC_CONTROL. Video Encoder. CreateVidEncArg. bRet = %d.",
          ok ? 1 : 0);
    (small ? hwSmall_ : hwMain_) = 0;
    if (ok && small) event = 1;
  } else if (block.codec == 1) {
    VidEncArgCmd close;
    close.command = small ? enCmdCloseSmallVidEnc : enCmdCloseVidEnc;
    ok = hasSession && SendEncCommand(close, false);
    MELOG(1,
          small ? "CODEC_CONTROL. Video Encoder. CloseVidSmallEnc. bRet = %d."
                : "CODEC_CONTROL. Video Encoder. CloseVidEnc. bRet = %d.",
          ok ? 1 : 0);
    if (!hasSession) {
      std::lock_guard<std::mutex> lock(encoderMu_);
      (small ? videoParam_.small : videoParam_.big) = morvane::av::MEVideoBlock();
      if (small) event = 2;
    }
  } else {
    ok = SendEncCommand(
        MakeEncCommand(small ? enCmdResetSmallVidEncArg : enCmdResetVidEncArg, p, block), true);
    MELOG(1,
          small ? "CODEC_CONTROL. Video Encoder. ReSetVidSmallEncArg. bRet = %d."
                : "CODEC_CONTROL. Video Encoder. ReSetVidEncArg. bRet = %d.",
          ok ? 1 : 0);
  }
  if (ok) {
    std::lock_guard<std::mutex> lock(encoderMu_);
    (small ? videoParam_.small : videoParam_.big) = block;
  }
  if (event != 0) {
    if (::IMediaEngineSink* sink = sink_.load()) sink->OnMEEvent(0, 22, event, nullptr, nullptr);
  }
  return ok || (!hasSession && block.codec == 1);
}

bool CMultiMediaEngine::SetVidParam(const morvane::av::MEVideoParam& given) {
  if (!m_arStreams[1].load()) {
    MELOG(1, "SetVidParam ERROR. !m_arStreams[enMEStream_VideoEnc] \n");
    return false;
  }
  morvane::av::MEVideoParam p = given;
  MELOG(1, "stMajorVideo(enCodeType=%d, %dx%d, uiFPS=%d, uiBitrate=%d, emGopType=%d, hw=%d)",
        p.big.codec, p.big.width, p.big.height, p.big.fps, p.big.bitrate, p.big.gop, 0);
  MELOG(1, "stMiniVideo(enCodeType=%d, %lux%d, uiFPS=%d, uiBitrate=%d, emGopType=%d, hw=%d)",
        p.small.codec, static_cast<unsigned long>(p.small.width), p.small.height, p.small.fps,
        p.small.bitrate, p.small.gop, 0);
  MELOG(1,
        "uiGop=%d, uiMinQP=%d, uiMaxQP=%d, uiUseHWAccelerate=%d uiUseQstar=%d.uiEncMode =%d,"
        "uiRcVbvRate=%d, uiFecOutBand=%d Ipercent:%d SPpercent:%d Ppercent:%d UseNewMatrix:%d",
        p.uiGop, p.uiMinQP, p.uiMaxQP, p.uiUseHWAccelerate, p.uiUseQstar, p.uiEncMode,
        p.uiRcVbvRate, p.uiFecOutBand, p.uiIFecPrecent, p.uiSPFecPercent, p.uiPFecPercent, 0);
  if (p.big.gop == 7 || p.small.gop == 7) {
    hwEncode_ = false;
    p.uiUseHWAccelerate = 0;
    MELOG(1, "Param.stMajorVideo.emGopType: %d,Param.stMiniVideo.emGopType:%d\n", p.big.gop,
          p.small.gop);
  }
  if (p.big.codec != 1 && p.small.codec != 1 && p.uiGop == 0 && p.uiMaxQP == 0 &&
      p.uiIFecPrecent == 0) {
    MELOG(1, "uiGop=0 and uiIFecPrecent=0 return");
    return true;
  }
  bool ok = ApplyBlock(p, false);
  ok = ApplyBlock(p, true) && ok;
  MELOG(1,
        "SetVidFecArg : FecType:%d IFecPrecent:%d  SPFecPercent:%d   PFecPercent:%d  "
        "IMinPkg:%d  SPMinPkg:%d PFecMinPkg:%d  FecNewMatrix:%d",
        p.uiFecType, p.uiIFecPrecent, p.uiSPFecPercent, p.uiPFecPercent, p.uiIFecMinPkg,
        p.uiSPFecMinPkg, p.uiPFecMinPkg, 0);
  if (SetVidFecArg(p)) {
    std::lock_guard<std::mutex> lock(encoderMu_);
    const morvane::av::MEVideoBlock big = videoParam_.big;
    const morvane::av::MEVideoBlock small = videoParam_.small;
    videoParam_ = p;
    videoParam_.big = big;
    videoParam_.small = small;
  } else {
    ok = false;
  }
  return ok;
}

float CMultiMediaEngine::RecvLossPercentForTesting() {
  std::lock_guard<std::mutex> lock(qosMu_);
  return ProcessLossWindowEstimator().loss;
}

morvane::av::MEVideoParam CMultiMediaEngine::VideoParamForTesting() {
  std::lock_guard<std::mutex> lock(encoderMu_);
  return videoParam_;
}

bool CMultiMediaEngine::SendFrameToEnc(const morvane::av::MEFrameEntry* entries,
                                       std::uint32_t count, std::uint32_t colour,
                                       const std::uint8_t* data, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t angle,
                                       std::uint32_t timeStamp) {
  if (width == 0 || height == 0) {
    MELOG(1, "SendFrameToEnc ERROR. nWidth %d nHeight%d \n", width, height);
    return false;
  }
  if (!data) {
    MELOG(1, "SendFrameToEnc ERROR. NULL == pFrameData \n");
    return false;
  }
  if (!m_arStreams[1].load()) {
    MELOG(1, "SendFrameToEnc ERROR. !m_arStreams[enMEStream_VideoEnc] \n");
    return false;
  }
  if (!SetVidFluEvaTime(0, MeNow())) {
    MELOG(1, "SendFrameToEnc ERROR. fail to set vid flu eva time, cpIdx %d.\n", 0);
  }
  capturedFrames_.Add(1);
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (!converter_) converter_ = std::make_unique<CVidConvertProc>();
  // `converted` keeps the pool buffer alive until WriteData has copied the frame.
  const ConvertedFrame converted = converter_->DoColorConvert(
      static_cast<int>(colour), data, static_cast<int>(width), static_cast<int>(height), 0);
  if (!converted.data) {
    MELOG(1, "SendFrameToEnc ERROR. !pcOut");
    return false;
  }
  if (!m_pVideoEncSess) {
    const std::uint64_t now = MeNow();
    if (now - lastNoSessionLog_ > 1000) {
      lastNoSessionLog_ = now;
      MELOG(1, "SendFrameToEnc ERROR. NULL == m_pVideoEncSess");
    }
    return false;
  }
  lastStallRead_ = m_pVideoEncSess->GetStallTotal();
  m_pVideoEncSess->SetExtraData(reinterpret_cast<const std::uint8_t*>(entries),
                                static_cast<int>(count * sizeof(morvane::av::MEFrameEntry)));
  m_pVideoEncSess->SetVideoFormat(static_cast<int>(colour));
  const std::uint32_t w = static_cast<std::uint32_t>(converted.width);
  const std::uint32_t h = static_cast<std::uint32_t>(converted.height);
  return m_pVideoEncSess->WriteData(converted.data, w * h * 3 / 2, (h & 0xFFFF) | (w << 16),
                                    static_cast<int>(angle), timeStamp, 0) == 1;
}

void CMultiMediaEngine::SetCodecHwFlag(std::uint32_t flag, std::uint32_t) {
  const bool wasEncode = hwEncode_.exchange(false);
  const bool wasDecode = m_bHwDec.exchange(false);
  if (wasEncode || wasDecode) {
    MELOG(1, "SetCodecHwFlag remote[%u] sum[0 0] active[0 0]", static_cast<unsigned>(flag));
  }
}

bool CMultiMediaEngine::GetVideoStat(morvane::av::MEVideoSendStat* out) {
  if (!out) return false;
  std::lock_guard<std::mutex> lock(encoderMu_);
  // Also without an encode session: a receive-only engine's evaluators are reset too.
  MaybeSummariseFluency();
  if (!m_pVideoEncSess) return false;
  VideoEncStat stat;
  m_pVideoEncSess->GetEncVideoStat(&stat);
  if (stat.big.width == 0 || stat.big.height == 0) {
    stat.big.width = videoParam_.big.width;
    stat.big.height = videoParam_.big.height;
    stat.big.codecType = static_cast<std::uint32_t>(videoParam_.big.codec);
    stat.big.frameRate = videoParam_.big.fps;
    stat.big.bitRate = videoParam_.big.bitrate;
  }
  out->bitrate = stat.big.bitRate;
  out->fps = stat.big.frameRate;
  out->width = stat.big.width;
  out->height = stat.big.height;
  out->upLoss = 0;
  out->quality = std::min<std::uint32_t>(stat.videoQuality[0], kMaxVideoQuality);
  out->congestionSkips = stat.congestionSkips;
  return true;
}

void CMultiMediaEngine::MaybeSummariseFluency() {
  // The fluency summary, at most every 2 s; reading resets the evaluators.
  const std::uint64_t now = MeNow();
  if (lastFluencySummary_ == 0) {
    lastFluencySummary_ = now;
  } else if (now - lastFluencySummary_ >= kMeFluencySummaryMs) {
    std::int32_t values[24] = {};
    if (GetVidFluEvaStat(values)) {
      MELOG(3, "------CMultiMediaEngine::GetVideoStat: StdDev %6d, MeanFT %4d, Score %3d %3d.",
            values[6 + 8], values[6 + 16], (values[6] >> 16) & 0xFFFF, values[6] & 0xFFFF);
    } else {
      MELOG(1,
            "!!!!!!CMultiMediaEngine::GetVideoStat: fail to get video fluency evaluation "
            "statistics.");
    }
    lastFluencySummary_ = now;
  }
}

bool CMultiMediaEngine::GetVidFluEvaStat(std::int32_t (&values)[24]) {
  std::lock_guard<std::mutex> lock(fluMu_);
  int position = 0;
  for (auto& [index, eva] : fluEvas_) {
    const int at = std::min(position, 7);
    ++position;
    if (!eva) {
      MELOG(1, "++++++CMultiMediaEngine::GetVidFluEvaStat No.%d vid flu eva is NULL!", at);
      continue;
    }
    values[at] = static_cast<std::int32_t>(eva->Evaluate());
    values[at + 8] = static_cast<std::int32_t>(eva->ComputeJank());
    values[at + 16] = static_cast<std::int32_t>(eva->ComputeMeanInterval());
    eva->Reset();
  }
  return true;
}

bool CMultiMediaEngine::GetEncVideoStat(bool big, morvane::av::MEEncStat* out) {
  if (!out) return false;
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (!m_pVideoEncSess) return false;
  VideoEncStat stat;
  m_pVideoEncSess->GetEncVideoStat(&stat);
  const VideoEncStreamStat& s = big ? stat.big : stat.small;
  out->bitrate = s.bitRate;
  out->fps = (capturedFrames_.GetCountRate(10) + 5) / 10;
  out->width = s.width != 0 ? s.width : (big ? videoParam_.big.width : videoParam_.small.width);
  out->height =
      s.height != 0 ? s.height : (big ? videoParam_.big.height : videoParam_.small.height);
  return true;
}

void CMultiMediaEngine::SetEncodeExtFlag() {
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (m_pVideoEncSess) m_pVideoEncSess->SetHeaderFlag();
  headerFlag_ = 1;
}

void CMultiMediaEngine::SetEncodeMode(std::uint32_t mode) {
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (m_pVideoEncSess) m_pVideoEncSess->SetVideoType(static_cast<int>(mode));
}

void CMultiMediaEngine::SetHwStateChangeCallback(morvane::av::MEHwStateCallback callback,
                                                 void* user, std::uint32_t mainEngine) {
  std::lock_guard<std::mutex> lock(encoderMu_);
  hwCallback_ = callback;
  hwCallbackUser_ = user;
  hwCallbackValue_ = mainEngine;
}

std::uint64_t CMultiMediaEngine::GetEncodeCounter() {
  std::lock_guard<std::mutex> lock(encoderMu_);
  return static_cast<std::uint64_t>(stallTotal_ + lastStallRead_);
}

void CMultiMediaEngine::GetEncodeCounterMap(std::map<std::uint32_t, std::uint64_t>* out) {
  if (!out) return;
  out->clear();
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (!m_pVideoEncSess) return;
  std::map<int, std::int64_t> records;
  m_pVideoEncSess->GetStallRecords(&records);
  for (const auto& [key, ms] : stallRecords_) records[key] += ms;
  for (const auto& [key, ms] : records) {
    (*out)[static_cast<std::uint32_t>(key)] = static_cast<std::uint64_t>(ms);
  }
}

void CMultiMediaEngine::ResetEncodeCounter(std::uint8_t value) {
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (m_pVideoEncSess) m_pVideoEncSess->EnableStallCount(value);
  spareStalls_.clear();
}

void CMultiMediaEngine::SetRequestKeyFrame(std::uint32_t, std::uint32_t gopIndex) {
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (m_pVideoEncSess) m_pVideoEncSess->SetRequestKeyFrame(static_cast<int>(gopIndex));
}

void CMultiMediaEngine::SyncRemoteDpbStatus(std::uint32_t,
                                            const std::vector<morvane::av::MEDpbEntry>& slots) {
  std::vector<DpbSlot> copy(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    copy[i].gopIndex = static_cast<int32_t>(slots[i].gopIndex);
    copy[i].frameIndex = static_cast<int32_t>(slots[i].frame);
    copy[i].state = static_cast<int32_t>(slots[i].status);
  }
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (m_pVideoEncSess) {
    m_pVideoEncSess->SyncRemoteDpbStatus(static_cast<int>(copy.size()), copy.data());
  }
}

void CMultiMediaEngine::SetVideoCallback(morvane::av::MEVideoOutputCallback callback, void* user) {
  MELOG(1, "outputcallback:%p,custom:%p", reinterpret_cast<void*>(callback), user);
  std::lock_guard<std::mutex> lock(encoderMu_);
  videoCallback_ = callback;
  videoCallbackUser_ = user;
}
