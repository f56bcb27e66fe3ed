// The media engine's receive side: every received packet's figures (the process-wide loss
// estimator, the receive statistician and each stream's own loss), the sound to the audio
// engine, the pictures to one decode session per video index, and the decoders' figures.

#include <algorithm>
#include <cstring>
#include <utility>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/VideoCtrl/CVideoEncSession.h"
#include "MediaEngine/VideoCtrl/CVideoSession.h"
#include "MediaEngine/VideoCtrl/VidFluEva.h"
#include "MediaEngine/include/IMediaEngineSink.h"
#include "MediaEngine/include/LogWriter.h"
#include "libOSCpp/SysGetTickCount.h"

#ifndef MELOG
#define MELOG(level, ...) AVLOG(level, "CMultiMediaEngine", __VA_ARGS__)
#endif

namespace {

constexpr std::uint32_t kMrHeaderBytes = 6;
constexpr std::uint32_t kMrMaxPacket = 1501;
constexpr int kMrRecvFluencyBase = 16384;
constexpr std::uint32_t kMrMaxVideoQuality = 50;  // quality figures run 0 to 50

std::uint64_t MrNow() { return VELM_AACLIB_SDK::SysGetTickCount(); }

}  // namespace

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
  // The sequence numbers count the down link, every sender's sound and pictures together. They
  // are read in arrival order once arrivals are reported: the receive buffers release sound and
  // pictures apart, later and reordered, so gaps in release order are not losses.
  if (fromUpdate) {
    arrivalsReported_ = true;
  } else if (arrivalsReported_) {
    return;
  }
  CalQosParam(&ProcessLossWindowEstimator(), seq, stamp);
  CalQosParam(&linkLoss_, seq, stamp);
  UpdateStatistics(&recvStats_, seq, stamp);
}

bool CMultiMediaEngine::ReceiveNetData(std::uint32_t index, std::uint64_t sender, std::uint32_t seq,
                                       const std::uint8_t* body, std::uint32_t length,
                                       std::int32_t* playDelay) {
  if (!body || length < kMrHeaderBytes) return false;
  if (length >= kMrMaxPacket) {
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
    const std::int64_t now = static_cast<std::int64_t>(MrNow());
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
  if (!SetVidFluEvaTime(kMrRecvFluencyBase + static_cast<int>(index), MrNow())) {
    MELOG(1, "!!!!!CMultiMediaEngine::ReceiveNetData: fail to set vid flu eva time, cpIdx %d.\n",
          kMrRecvFluencyBase);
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
  {
    // This engine's down link, not whatever the process-wide estimator last heard.
    std::lock_guard<std::mutex> lock(qosMu_);
    stat->loss_r = linkLoss_.loss;
    stat->jitter_r = linkLoss_.averageVariation;
  }
  stat->avg_quality0 = std::min<std::uint32_t>(stat->avg_quality0, kMrMaxVideoQuality);
  stat->avg_quality1 = std::min<std::uint32_t>(stat->avg_quality1, kMrMaxVideoQuality);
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
