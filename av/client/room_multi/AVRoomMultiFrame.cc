// Local frames towards the encoder: checked, counted per source and handed to the session's video
// logic with the video controller's watermark table.
//
// Every ten seconds (tick counter, milliseconds) the first accepted frame writes one summary line
// "AVENCODE in 10 secs. local video. <entries>." with one entry per source that sent frames in the
// period, and the counters start again. A frame is refused (false) without a session or logic,
// for a colour format other than 0 (I420) or 3 (NV12), a source type other than 1..3 (neither is
// counted), without data, or with fewer bytes than a w × h picture of that format holds.
//
// Thread: any capture thread (the camera's reader and the screen share's queue feed it at once);
// the statistics are process-wide, guarded by one lock, and the summary line is written after
// it is released.

#include <cstring>
#include <memory>
#include <mutex>

#include "av/client/AVContextImpl.h"
#include "av/client/AVVideoCtrlImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelLog.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "platform/Clock.h"
#include "platform/StringFormat.h"

namespace morvane::av {

namespace {

constexpr char kFrameFile[] = "av_room_multi_impl";
constexpr std::uint32_t kSummaryPeriodMs = 10000;
constexpr std::size_t kSummaryLimit = 1023;

struct RfSourceStat {
  std::uint64_t tinyId = 0;
  std::string identifier;
  std::uint32_t count = 0;
  std::uint32_t srcType = 0;
  std::uint32_t widthSum = 0;
  std::uint32_t heightSum = 0;
};

// Process-wide, kept until the process ends.
struct RfCounts {
  std::mutex mutex;
  std::vector<RfSourceStat> stats;  // guarded by mutex
  std::uint32_t periodStart = 0;    // guarded by mutex; 0: no frame yet
};
RfCounts& Rf() {
  static auto* counts = new RfCounts;
  return *counts;
}

std::uint32_t RfNowMs() { return static_cast<std::uint32_t>(platform::Clock::process().nowMs()); }

// Counts one frame; true with the summary in `text` when the period is over (the counts start
// again).
bool RfCountLocked(RfCounts& rf, std::uint64_t tinyId, const VideoFrame& frame,
                   std::uint32_t srcType, std::uint32_t now, std::string* text) {
  std::vector<RfSourceStat>& stats = rf.stats;
  RfSourceStat* found = nullptr;
  for (RfSourceStat& s : stats) {
    if (s.tinyId == tinyId && s.srcType == srcType) {
      found = &s;
      break;
    }
  }
  if (found != nullptr) {
    ++found->count;
    found->widthSum += frame.desc.width;
    found->heightSum += frame.desc.height;
  } else {
    stats.push_back({tinyId, frame.identifier, 1, srcType, frame.desc.width, frame.desc.height});
  }
  if (rf.periodStart == 0) rf.periodStart = now;
  if (now - rf.periodStart < kSummaryPeriodMs) return false;
  for (RfSourceStat& s : stats) {
    if (s.count != 0 && text->size() < kSummaryLimit) {
      *text += platform::stringFormat(
          kSummaryLimit,
          "id = %s, tiny_id = %llu, cnt = %d, average_width = %u, average_height = %u, "
          "src_type = %d. ",
          s.identifier.c_str(), static_cast<unsigned long long>(s.tinyId),
          static_cast<int>(s.count), s.widthSum / s.count, s.heightSum / s.count,
          static_cast<int>(s.srcType));
      if (text->size() > kSummaryLimit) text->resize(kSummaryLimit);
    }
    s.count = 0;
    s.widthSum = 0;
    s.heightSum = 0;
  }
  rf.periodStart = now;
  return true;
}

void RfCount(const VideoFrame& frame) {
  std::uint64_t tinyId = 0;
  OpenIdManager* ids = nullptr;
  if (OpenIdManager::GetInstance(&ids) && ids != nullptr) {
    tinyId = ids->IdentifierToTinyId(frame.identifier);
    ids->Release();
  }
  const auto srcType = static_cast<std::uint32_t>(frame.desc.src_type);
  std::string text;
  {
    RfCounts& rf = Rf();
    std::lock_guard<std::mutex> lock(rf.mutex);
    // Read under the lock: a thread that read the counter earlier must not see a period that
    // another thread has already started after its reading.
    const std::uint32_t now = RfNowMs();
    if (!RfCountLocked(rf, tinyId, frame, srcType, now, &text)) return;
  }
  SOREL_ENGINE_LOG(kFrameFile, "AVENCODE in 10 secs. local video. %s.", text.c_str());
}

}  // namespace

bool AVRoomMultiImpl::SendFrameToEnc(const VideoFrame& frame) {
  AVObjectPtr<AVGSession> session = m_session.Lock();
  if (!session) {
    SOREL_ENGINE_LOG(kFrameFile, "ERROR. session == null");
    return false;
  }
  AVGRoomLogic* roomLogic = nullptr;
  AVGVideoLogic* videoLogic = nullptr;
  const bool haveRoom = session->GetRoomLogic(&roomLogic) && roomLogic != nullptr;
  const bool haveVideo = session->GetVideoLogic(&videoLogic) && videoLogic != nullptr;
  AVObjectPtr<AVGRoomLogic> roomHold;
  roomHold.Adopt(roomLogic);
  AVObjectPtr<AVGVideoLogic> videoHold;
  videoHold.Adopt(videoLogic);
  if (!haveRoom || !haveVideo) {
    SOREL_ENGINE_LOG(kFrameFile, "ERROR. IS_ROOM_MULTI_ENTERED or video_logic_ == NULL.");
    return false;
  }
  if (frame.desc.color_format != 0 && frame.desc.color_format != 3) {
    SOREL_ENGINE_LOG(kFrameFile, "ERROR. frame->desc.color_format != COLOR_FORMAT_I420.");
    return false;
  }
  if (frame.desc.src_type < 1 || frame.desc.src_type > 3) {
    SOREL_ENGINE_LOG(kFrameFile, "SendFrameToEnc Failed. src_type = %d.", frame.desc.src_type);
    return false;
  }
  RfCount(frame);
  if (frame.data_size == 0 || frame.data == nullptr) return false;
  // The encoder reads a whole picture: never hand it fewer bytes than that.
  const std::uint64_t w = frame.desc.width;
  const std::uint64_t h = frame.desc.height;
  const std::uint64_t need = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
  if (frame.data_size < need) {
    SOREL_ENGINE_LOG(kFrameFile, "SendFrameToEnc Failed. data_size = %u < %llu.", frame.data_size,
                     static_cast<unsigned long long>(need));
    return false;
  }
  // One copy; freed after the call whatever the answer (the encoder copies what it keeps).
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[frame.data_size]);
  std::memcpy(copy.get(), frame.data, frame.data_size);
  std::map<std::int32_t, WaterMarkInfo> marks;
  bool haveMarks = false;
  if (AVContextImpl* context = AVContextImpl::Peek()) {
    if (AVCoreVideoCtrl* ctrl = context->GetVideoCtrl())
      haveMarks = ctrl->GetWaterMarks(&marks) == 0;
  }
  AVGEncodeFrame out;
  out.formatCode = frame.desc.color_format == 3 ? 9 : 2;
  out.data = copy.get();
  out.dataSize = frame.data_size;
  out.width = frame.desc.width;
  out.height = frame.desc.height;
  out.rotate = frame.desc.rotate;
  out.srcType = frame.desc.src_type;
  out.watermarks = haveMarks ? &marks : nullptr;
  out.flag = frame.desc.flag ? 1 : 0;
  out.timeStamp = static_cast<std::uint32_t>(frame.timestamp);
  const bool ok = videoLogic->SendEncodeFrame(out);
  if (!ok) SOREL_ENGINE_LOG(kFrameFile, "SendFrameToEnc Failed. ret == false.");
  return ok;
}

}  // namespace morvane::av
