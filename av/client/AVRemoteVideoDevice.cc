/*
 * Carries other members' decoded frames from the decode thread to the main thread and on to the
 * preview callback, with one buffer for each member. HandIn claims the buffer through its occupied
 * mark, copies the pixels, updates the gap statistics and then calls Deliver at once or posts it.
 * Deliver checks that the buffer is still the member's, counts the frame for the ten-second log,
 * thins out bunched camera frames after a start and calls Preview. Frames get through only for
 * members added beforehand. The three devices share this body and differ in their traits and in
 * how they register with the video logic.
 */
#include "av/client/AVRemoteVideoDevice.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVDevicePorts.h"
#include "av/client/AVVideoDeviceMgrImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/data_report/node_report/AVNodeRecordImpl.h"
#include "av/client/data_report/node_report/AVNodeRecordPorts.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"

#define RVD_LOG(level, ...) AVLOG((level), "ZERIZA", __VA_ARGS__)

namespace morvane::av {

namespace {

// The millisecond tick of the start-skip window and the 10-second reports (low 32 bits).
std::uint32_t RvdTick() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      platform::Clock::process().now().time_since_epoch());
  // The value wraps after about 49.7 days. Elapsed time is taken by unsigned subtraction, which
  // stays right across the wrap: 5 - 4294967290 gives 11.
  return static_cast<std::uint32_t>(ms.count());
}

// Wall-clock milliseconds of the render statistics.
std::int64_t RvdWallMs() { return platform::Clock::process().wallMs(); }

// An empty result covers a missing manager as well as an id without a known identifier; HandIn
// logs both the same way.
std::string RvdIdentifier(std::uint64_t tinyId) {
  OpenIdManager* ids = nullptr;
  if (!OpenIdManager::GetInstance(&ids)) return std::string();
  std::string id = ids->TinyIdToIdentifier(tinyId);
  ids->Release();
  return id;
}

// A non-null result carries a reference that the caller must Release. Null means that there is no
// device context or that it has no video logic.
AVDeviceVideoLogic* RvdVideoLogic() {
  auto ctx = GetAVDeviceContext();
  AVDeviceVideoLogic* logic = nullptr;
  if (ctx == nullptr || !ctx->GetVideoLogic(&logic)) return nullptr;
  return logic;
}

// Process-wide 10-second report state by source type; main thread only.
std::uint32_t gRvdReportTick[4] = {};
// Indexed by srcType, so slot 0 is unused. Slot 1 stays zero as well, because camera frames are
// counted per member in counters_.
std::int32_t gRvdFrameCount[4] = {};

// The first delivered frame of a path: its render node is recorded once, and the path handed
// to the node report when that completed it (camera path 20000, sub-stream path 23000).
void RvdRecordRenderNode(int src) {
  const std::int32_t path = src == 1 ? 20000 : 23000;
  const std::int32_t node = src == 1 ? 20999 : 23006;
  AVNodeRecordImpl* rec = nullptr;
  if (!AVNodeRecordImpl::GetInstance(&rec)) return;
  NodePathInfo info;
  rec->GetNodePathInfo(&info, path);
  const NodeInfo* render = FindNode(info, node);
  // A time other than zero means the node was recorded by an earlier frame, so later frames leave
  // here without touching the report.
  if (render == nullptr || render->time != 0) {
    rec->Release();
    return;
  }
  rec->RecordNodeInfo(path, node, 0, 0);
  // Read again because info was filled before the render node was recorded, and the completeness
  // test below has to see that node.
  rec->GetNodePathInfo(&info, path);
  rec->Release();
  if (src != 1) {
    auto at = [&info](std::int32_t n) {
      const NodeInfo* found = FindNode(info, n);
      return static_cast<unsigned long long>(found != nullptr ? found->time : 0);
    };
    RVD_LOG(2,
            "=W=, Destroy 1 path_info_sub_video_  start= %llu, start_recv_data = %llu, "
            "start_send_pkg_to_dec = %llu, start_dec_first_frame_success = %llu, "
            "start_do_render = %llu, ",
            at(23000), at(23003), at(23004), at(23005), at(23006));
  }
  if (!IsNodePathInfoComplete(&info)) return;
  if (auto report =
          platform::ComponentRegistry::instance().get<AVNodeReport>(kAVNodeReportName)) {
    report->SetNodeInfo(ToAVNodePathInfo(info, static_cast<std::uint32_t>(path)));
  }
}

// Puts the gap into the first bucket whose bound is not below it, so a gap equal to a bound still
// belongs to that bucket. Bucket 7 takes what exceeds all seven bounds. The search runs in index
// order and therefore relies on ascending bounds.
void RvdAddGap(AVRenderGapHistogram& h, std::int64_t gap) {
  int bucket = 7;
  for (int i = 0; i < 7; ++i) {
    if (gap <= static_cast<std::int64_t>(h.bounds[i])) {
      bucket = i;
      break;
    }
  }
  h.counts[bucket]++;
  h.total++;
}

using RvdFrameObserver = std::function<void(const AVRemoteFrameEvent&)>;

// The observer a test installed, swapped and copied under the slot's lock; it is called with no
// lock held, so a test may replace it from inside a call.
struct RvdObserverSlot {
  std::mutex mutex;
  std::shared_ptr<const RvdFrameObserver> observer;  // guarded by mutex
};

RvdObserverSlot& TheRvdObserverSlot() {
  // Allocated once and not deleted, so the slot outlives static destruction and a late frame can
  // still lock its mutex.
  static auto* slot = new RvdObserverSlot;
  return *slot;
}

// Set only by tests: the per-frame check stays one relaxed load while nothing observes.
std::atomic<bool>& RvdObserved() {
  static std::atomic<bool> observed{false};
  return observed;
}

void RvdObserve(const AVRemoteFrameEvent& event) {
  if (!RvdObserved().load(std::memory_order_relaxed)) return;
  std::shared_ptr<const RvdFrameObserver> observer;
  {
    RvdObserverSlot& slot = TheRvdObserverSlot();
    std::lock_guard<std::mutex> g(slot.mutex);
    // The copied pointer keeps the observer alive for the whole call, even when another one is
    // installed in the meantime.
    observer = slot.observer;
  }
  if (observer) (*observer)(event);
}

// Releases the delivery's reference on a buffer and frees it for the next frame.
struct RvdBufRelease {
  void operator()(VideoFrameBuf* buf) const {
    // The mark is cleared before the reference goes, since Release may destroy the buffer.
    buf->occupied.store(false);
    buf->Release();
  }
};

}  // namespace

AVRemoteRenderCore::~AVRemoteRenderCore() { ClearMembers(); }

std::int32_t AVRemoteRenderCore::RenderSetSizeForTesting() {
  std::lock_guard<std::mutex> g(render_lock_);
  return static_cast<std::int32_t>(render_set_.size());
}

void AVRemoteRenderCore::SetFrameObserverForTesting(
    std::function<void(const AVRemoteFrameEvent&)> observer) {
  // Read before the move below, after which the argument no longer tells whether there was an
  // observer.
  const bool observed = static_cast<bool>(observer);
  std::shared_ptr<const RvdFrameObserver> next =
      observed ? std::make_shared<const RvdFrameObserver>(std::move(observer)) : nullptr;
  {
    RvdObserverSlot& slot = TheRvdObserverSlot();
    std::lock_guard<std::mutex> g(slot.mutex);
    slot.observer.swap(next);
  }
  RvdObserved().store(observed);
  // `next` holds the replaced observer: it is destroyed here, with no lock held.
}

// Only a real change of state clears the camera's counters, and only switching on restarts the
// start-skip window. The flag begins as true, so a first Enable(true) changes nothing. The
// completion is posted in each case, also when the state was already the requested one.
std::int32_t AVRemoteRenderCore::EnableCore(bool isSelect) {
  bool was = is_enable_.exchange(isSelect);
  if (traits_.srcType == 1 && was != isSelect) {
    {
      std::lock_guard<std::mutex> g(counters_lock_);
      counters_.clear();
    }
    if (isSelect) last_render_tick_ = window_start_tick_ = repeat_ms_ = 0;
  }
  PostDeviceOperation(Bound(), Calls(), isSelect ? kDeviceOperOpen : kDeviceOperClose,
                      DeviceId(), 0);
  return 0;
}

void AVRemoteRenderCore::HandIn(std::uint64_t tinyId, std::int32_t streamFlag,
                                const std::uint8_t* data, std::uint32_t size,
                                std::uint32_t width, std::uint32_t height, std::int8_t rotation,
                                std::int32_t streamKind, std::int32_t frameValue) {
  const bool camera = traits_.srcType == 1;
  if (data != nullptr) {
    RvdObserve({traits_.srcType, tinyId, false, data, size, width, height});
  }
  if (!is_enable_.load()) {
    RVD_LOG(1, "ERROR. DoRender failed. is_enable_ == false.");
    return;
  }
  if (traits_.srcType == 2 && !first_frame_seen_.load()) {
    RVD_LOG(2, "AVRENDER AVRemoteScreenVideoDeviceImpl DoRender");
  }
  const std::string identifier = RvdIdentifier(tinyId);
  if (identifier.empty()) {
    RVD_LOG(1, "ERROR. identifier == NULL, tiny id = %llu.",
            static_cast<unsigned long long>(tinyId));
    // A camera frame goes on with an empty identifier, while a sub-stream frame is dropped here.
    if (!camera) return;
  }
  VideoFrameBuf* buf = nullptr;
  {
    std::lock_guard<std::mutex> g(render_lock_);
    auto it = render_set_.find(tinyId);
    // The reference is taken under the render lock, so EraseMember cannot release the last one
    // between the lookup and the use of the buffer.
    if (it != render_set_.end()) buf = TryAddRef(it->second);
  }
  if (buf == nullptr) {
    if (camera) RVD_LOG(1, "ERROR. buf = NULL");
    return;
  }
  bool expected = false;
  // The exchange lets exactly one frame claim the buffer. Until the claim ends, the pixels belong
  // to that frame and a later one must not write them.
  if (!buf->occupied.compare_exchange_strong(expected, true)) {
    RVD_LOG(1, "ERROR. buf->occupied = false");
    // Counts camera drops in a row for the whole device, not for one member: a frame accepted for
    // any member sets it back to 0. The tenth drop logs an extra line and starts the count again.
    if (camera && ++occupied_time_ >= 10) {
      RVD_LOG(1, "ERROR. occupied_time has reached 10.");
      occupied_time_ = 0;
    }
    // Gives back only the reference taken above. The occupied mark belongs to the frame still in
    // delivery and must stay set.
    buf->Release();
    return;
  }
  // From here the buffer is ours until the delivery (or a failure) lets it go.
  std::shared_ptr<VideoFrameBuf> hold(buf, RvdBufRelease());
  if (camera) occupied_time_ = 0;
  VideoFrame frame;
  frame.identifier = identifier;
  frame.data_size = size;
  frame.desc.color_format = 0;
  frame.desc.width = width;
  frame.desc.height = height;
  frame.desc.rotate = rotation;
  frame.desc.value = static_cast<std::uint32_t>(streamKind);
  frame.desc.src_type = traits_.srcType;
  if (AVDeviceVideoLogic* logic = RvdVideoLogic()) {
    std::uint64_t ts = 0;
    if (logic->GetMemberTimeStamp(tinyId, &ts, true)) frame.timestamp = ts;
    logic->Release();
  }
  // Leaving here or at a later return destroys hold, which clears the mark and releases the
  // buffer, so a failed frame does not block the next one.
  if (data == nullptr) {
    RVD_LOG(1, "ERROR. frame.data(%p) <= 0.", static_cast<const void*>(data));
    return;
  }
  if (buf->data.size() != size) buf->data.resize(size);
  if (buf->data.size() != size) {
    RVD_LOG(1, "ERROR. buf->data.Resize Failed");
    return;
  }
  if (size > 0) std::memcpy(buf->data.data(), data, size);
  // Runs at hand-in, so the gaps measure the time between accepted frames, whether or not Deliver
  // shows them later. Frames dropped for an occupied buffer do not count.
  UpdateStatistics(tinyId, identifier, streamFlag, width, height);
  // Set after the resize, which may have moved the vector's storage.
  frame.data = buf->data.data();

  AVMainThreadTaskSchedule* schedule = nullptr;
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return;
  if (schedule->IsOnThread()) {
    schedule->Release();
    // Already on the main thread, so the frame is delivered before HandIn returns; hold keeps the
    // buffer claimed until then.
    Deliver(frame, tinyId, frameValue, buf);
    return;
  }
  // The closure holds the buffer: a device or member gone meanwhile only drops the frame.
  schedule->PostTask(Bound(), Calls()->MakeAsynCall("DoRenderInternal",
                                                    [this, frame, tinyId, frameValue, hold] {
                                                      // Captured values are const inside the closure,
                                                      // while Deliver takes a frame it may change. The
                                                      // copy still points at the pixels in the held
                                                      // buffer.
                                                      VideoFrame copy = frame;
                                                      Deliver(copy, tinyId, frameValue,
                                                              hold.get());
                                                    }));
  schedule->Release();
}

void AVRemoteRenderCore::Deliver(VideoFrame& frame, std::uint64_t tinyId,
                                 std::int32_t frameValue, VideoFrameBuf* buf) {
  {
    std::lock_guard<std::mutex> g(render_lock_);
    // Comparing addresses is enough to recognise a re-added member: the caller still holds the old
    // buffer, so a new one cannot have been allocated at the same address.
    auto it = render_set_.find(tinyId);
    // Removed, or removed and re-added with a new buffer: this frame is nobody's any more.
    if (it == render_set_.end() || it->second != buf) return;
  }
  const std::uint32_t now = RvdTick();
  const int src = traits_.srcType;
  if (src == 1) {
    std::lock_guard<std::mutex> g(counters_lock_);
    bool found = false;
    for (Counter& c : counters_) {
      if (c.tinyId == tinyId) {
        c.count++;
        found = true;
      }
    }
    if (!found) counters_.push_back({tinyId, frame.identifier, 1});
  } else {
    gRvdFrameCount[src]++;
  }
  // Zero means that no period has begun, so the first frame of a source type starts one. The time
  // is looked at only when a frame arrives, so a period lasts longer than 10 seconds if the stream
  // pauses.
  if (gRvdReportTick[src] == 0) gRvdReportTick[src] = now;
  if (now - gRvdReportTick[src] >= 10000) {
    if (src == 1) {
      std::string text;
      {
        std::lock_guard<std::mutex> g(counters_lock_);
        for (Counter& c : counters_) {
          // Members without frames in this period are left out of the text, but their entries stay
          // for the next one.
          if (c.count == 0) continue;
          char part[256];
          std::snprintf(part, sizeof part, "id = %s, tiny_id = %llu, cnt = %d",
                        c.identifier.c_str(), static_cast<unsigned long long>(c.tinyId),
                        c.count);
          text += part;
          c.count = 0;
        }
      }
      if (text.size() > 1022) text.resize(1022);
      if (!text.empty()) RVD_LOG(2, "AVRENDER in 10 secs. remote video. %s.", text.c_str());
    } else if (src == 2) {
      RVD_LOG(2, "AVRENDER in 10 secs. remote screen video. frame_count = %d.",
              gRvdFrameCount[src]);
      gRvdFrameCount[src] = 0;
    } else {
      RVD_LOG(2, "AVRENDER in 10 secs. remote media file video. frame_count = %d.",
              gRvdFrameCount[src]);
      gRvdFrameCount[src] = 0;
    }
    gRvdReportTick[src] = now;
  }
  bool skip = false;
  if (src == 1) {
    if (window_start_tick_ == 0) window_start_tick_ = now;
    const std::uint32_t since = now - last_render_tick_;
    // Within 3 seconds of the window's start, a frame less than 20 ms after the previous one is
    // held back until the short gaps add up to 51 ms. With frames 10 ms apart the sum goes 10, 20,
    // 30, 40, 50 and five frames are skipped; the sixth makes it 60, is shown and resets the sum.
    // A gap of 20 ms or more resets it too.
    if (since < 20 && now - window_start_tick_ < 3000) {
      repeat_ms_ += since;
      if (since == 0) RVD_LOG(1, "xp_gettickcount error");
      RVD_LOG(2, "skip a frame ts %u repeat %u", since, repeat_ms_);
      skip = repeat_ms_ < 51;
    }
    if (!skip) repeat_ms_ = 0;
  }
  if (!skip) {
    RvdRecordRenderNode(src);
    if (auto stats = GetAVDeviceQualityStatistics()) {
      std::lock_guard<std::mutex> g(stats->GetLock());
      auto& r = stats->Render();
      // A camera frame is recorded under its own stream kind, and only if that is 2 or 3.
      // Sub-stream frames use kind 7; the second pass writes the same values again.
      const std::int32_t kinds[2] = {src == 1 ? 2 : 7, src == 1 ? 3 : 7};
      for (std::int32_t kind : kinds) {
        if (src == 1 && static_cast<std::int32_t>(frame.desc.value) != kind) continue;
        r.frameValues[kind][tinyId] = frameValue;
        r.lastRenderTicks[kind][tinyId] = now;
      }
    }
    RvdObserve({src, tinyId, true, frame.data, frame.data_size, frame.desc.width,
                frame.desc.height});
    Preview(&frame);
    if (src == 2 && !first_frame_seen_.exchange(true)) RVD_LOG(2, "AVRENDER first screen frame");
  }
  // Updated for skipped frames as well, so the next gap is measured from the last frame that
  // arrived, not from the last one shown.
  if (src == 1) last_render_tick_ = now;
}

bool AVRemoteRenderCore::AddMember(std::uint64_t tinyId) {
  bool added = false;
  {
    std::lock_guard<std::mutex> g(render_lock_);
    // The first member of an empty camera set opens a new start-skip window; further members join
    // the running one.
    if (traits_.srcType == 1 && render_set_.empty()) {
      last_render_tick_ = window_start_tick_ = repeat_ms_ = 0;
    }
    if (render_set_.find(tinyId) == render_set_.end()) {
      render_set_[tinyId] = new VideoFrameBuf();
      added = true;
      // Under the render lock: render lock before statistics lock, always.
      ResetStatistics(tinyId);
    }
  }
  return added;
}

void AVRemoteRenderCore::EraseMember(std::uint64_t tinyId) {
  VideoFrameBuf* drop = nullptr;
  {
    std::lock_guard<std::mutex> g(render_lock_);
    auto it = render_set_.find(tinyId);
    if (it != render_set_.end()) {
      drop = it->second;
      render_set_.erase(it);
    }
  }
  // Released outside the lock. A posted delivery may still hold its own reference, in which case
  // the buffer lives until that delivery has found it is no longer the member's.
  if (drop != nullptr) drop->Release();
}

void AVRemoteRenderCore::ClearMembers() {
  std::map<std::uint64_t, VideoFrameBuf*> drop;
  {
    std::lock_guard<std::mutex> g(render_lock_);
    drop.swap(render_set_);
  }
  for (auto& [tiny, buf] : drop) buf->Release();
}

// A zero time makes the next frame start a new interval, so the time during which the member was
// not rendered is not counted as a gap or stall. Entries are matched by identifier and type, not
// by tinyId.
void AVRemoteRenderCore::ResetStatistics(std::uint64_t tinyId) {
  auto stats = GetAVDeviceQualityStatistics();
  if (stats == nullptr) return;
  const std::string identifier = RvdIdentifier(tinyId);
  std::lock_guard<std::mutex> g(stats->GetLock());
  for (AVRenderEntry& e : stats->Render().entries) {
    if (e.identifier == identifier && e.type == traits_.statsType) e.lastRenderMs = 0;
  }
}

void AVRemoteRenderCore::UpdateStatistics(std::uint64_t tinyId, const std::string& identifier,
                                          std::int32_t streamFlag, std::uint32_t width,
                                          std::uint32_t height) {
  auto stats = GetAVDeviceQualityStatistics();
  if (stats == nullptr) {
    RVD_LOG(1, "%s", traits_.statsFailureText);
    return;
  }
  struct Stall {
    std::int32_t kind;
    std::int64_t ms;
  };
  std::vector<Stall> stalls;
  {
    std::lock_guard<std::mutex> g(stats->GetLock());
    AVRenderStatistics& r = stats->Render();
    const std::int64_t now = RvdWallMs();
    AVRenderFirstFrame& first = r.firstFrames[0];
    // A value above 10000 is read as a start time in wall-clock milliseconds and replaced by the
    // time passed since then. A start of 1700000000000 seen at 1700000000800 becomes 800, which
    // later frames leave alone.
    if (first.identifier == identifier && first.type == traits_.statsType && first.value > 10000) {
      first.value = now - first.value;
      r.memberFirstFrameDelay = static_cast<std::int32_t>(first.value);
    }
    // The overall delay is not tied to a member: the first camera frame from anyone settles it.
    if (traits_.srcType == 1 && r.firstFrames[1].value > 10000) {
      r.firstFrames[1].value = now - r.firstFrames[1].value;
      r.overallFirstFrameDelay = static_cast<std::int32_t>(r.firstFrames[1].value);
    }
    AVRenderGapHistogram& gaps = traits_.srcType == 1 ? r.cameraGaps : r.subGaps;
    std::int64_t& stallTotal = traits_.srcType == 1 ? r.cameraStallMs : r.subStallMs;
    bool found = false;
    for (AVRenderEntry& e : r.entries) {
      if (e.identifier != identifier || e.type != traits_.statsType) continue;
      found = true;
      if (e.lastRenderMs != 0 && e.counting) {
        const std::int64_t gap = now - e.lastRenderMs;
        RvdAddGap(gaps, gap);
        if (gap >= 500) {
          std::int32_t kind = 2;
          // For stream flag 1 the kind depends on the size, and both sides must be small: 160x120
          // gives 1, while 320x180 gives 0 because its width is not below 320. Other flags keep 2.
          if (streamFlag == 1) kind = (width < 320 && height < 240) ? 1 : 0;
          stalls.push_back({kind, gap});
          stallTotal += gap;
        }
      }
      // Moves on even when the entry is not counting, so that a gap measured later does not reach
      // back over that time.
      e.lastRenderMs = now;
    }
    if (!found) r.entries.push_back({tinyId, identifier, now, traits_.statsType, true});
  }
  if (stalls.empty()) return;
  // Stalls are collected under the statistics lock and reported after it is released, so the
  // report is not called with that lock held.
  if (auto report = GetAVDeviceQualityReport()) {
    for (const Stall& s : stalls) report->AddVideoStuckDuration(tinyId, s.kind, s.ms);
  }
}

// The camera device.

namespace {
// The first number is srcType, the second statsType. They agree for the camera but cross over for
// screen (2, 3) and media file (3, 2), so one must not be used in place of the other.
const AVRemoteRenderTraits kRvdCameraTraits{1, 1, "client/av_remote_video_device",
                                            "AVGQualityStatistics::GetInstance() failed"};
const AVRemoteRenderTraits kRvdScreenTraits{2, 3, "client/av_remote_screen_video_device",
                                            "AVGQualityStatistics::GetInstance() failed"};
const AVRemoteRenderTraits kRvdMediaTraits{3, 2, "client/av_remote_media_file_video_device",
                                           "AVGQualityStatistics::GetInstance failed"};
}  // namespace

AVRemoteVideoDeviceImpl* AVRemoteVideoDeviceImpl::Create(const AVDevice::Info& info) {
  return new AVRemoteVideoDeviceImpl(info);
}

AVRemoteVideoDeviceImpl::AVRemoteVideoDeviceImpl(const AVDevice::Info& info)
    : AVRemoteRenderDevice(kDeviceTypeRemoteVideo, info, kRvdCameraTraits) {}

// The video logic's render pointer is cleared before the buffers and counters go.
AVRemoteVideoDeviceImpl::~AVRemoteVideoDeviceImpl() {
  if (AVDeviceVideoLogic* logic = RvdVideoLogic()) {
    logic->SetVideoRender(nullptr);
    logic->Release();
  }
  ClearMembers();
  {
    std::lock_guard<std::mutex> g(counters_lock_);
    counters_.clear();
  }
  RVD_LOG(2, "AVRemoteVideoDeviceImpl::~AVRemoteVideoDeviceImpl");
}

// The member is added even without a video logic, and the result is true in both cases. Frames
// that arrive before AddMember has run find no buffer and are dropped. Adding a member twice
// repeats the start request but keeps the buffer.
bool AVRemoteVideoDeviceImpl::AddRenderTinyId(std::uint64_t tinyId) {
  RVD_LOG(2, "AddRenderTinyId. tiny id = %llu.", static_cast<unsigned long long>(tinyId));
  if (AVDeviceVideoLogic* logic = RvdVideoLogic()) {
    logic->AsynStartRemoteVideo(tinyId);
    logic->Release();
  }
  AddMember(tinyId);
  return true;
}

bool AVRemoteVideoDeviceImpl::RemoveRenderTinyId(std::uint64_t tinyId) {
  RVD_LOG(2, "RemoveRenderTinyId. tiny id = %llu.", static_cast<unsigned long long>(tinyId));
  // The video logic is not told, so frames may go on arriving; HandIn drops them because the
  // member has no buffer.
  EraseMember(tinyId);
  ResetStatistics(tinyId);
  return true;
}

void AVRemoteVideoDeviceImpl::ClearRenderTinyId() {
  RVD_LOG(2, "ClearRenderTinyId.");
  ClearMembers();
}

// The sub-stream devices.

template <typename I>
void AVRemoteSubRenderDevice<I>::SetRenderTinyId(std::uint64_t tinyId) {
  RVD_LOG(2, "SetRenderTinyId. tiny id = %llu.", static_cast<unsigned long long>(tinyId));
  AVDeviceVideoLogic* logic = RvdVideoLogic();
  // Unlike the camera device, nothing is added without a video logic, so the member has to be set
  // again once there is one.
  if (logic == nullptr) {
    RVD_LOG(1, "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
    return;
  }
  logic->SetSubVideoRender(tinyId, this->traits_.srcType, this);
  logic->Release();
  this->AddMember(tinyId);
}

template <typename I>
void AVRemoteSubRenderDevice<I>::RemoveRenderTinyId(std::uint64_t tinyId) {
  RVD_LOG(2, "RemoveRenderTinyId.");
  // Erased before the render is unregistered, so frames arriving in between are dropped. Without a
  // video logic the member is still gone; only the statistics reset is left out, and AddMember
  // does that again for a returning member.
  this->EraseMember(tinyId);
  AVDeviceVideoLogic* logic = RvdVideoLogic();
  if (logic == nullptr) {
    RVD_LOG(1, "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
    return;
  }
  logic->SetSubVideoRender(tinyId, this->traits_.srcType, nullptr);
  logic->Release();
  this->ResetStatistics(tinyId);
}

// The member bodies are defined in this source file, so each interface type used elsewhere needs
// its instantiation here to link.
template class AVRemoteSubRenderDevice<AVRemoteScreenVideoDevice>;
template class AVRemoteSubRenderDevice<AVRemoteMediaFileVideoDevice>;

AVRemoteScreenVideoDeviceImpl* AVRemoteScreenVideoDeviceImpl::Create(const AVDevice::Info& info) {
  return new AVRemoteScreenVideoDeviceImpl(info);
}

AVRemoteScreenVideoDeviceImpl::AVRemoteScreenVideoDeviceImpl(const AVDevice::Info& info)
    : AVRemoteSubRenderDevice(kDeviceTypeRemoteScreen, info, kRvdScreenTraits) {}

// Empties the render set first; the core's destructor calls ClearMembers again and then finds
// nothing to release.
AVRemoteScreenVideoDeviceImpl::~AVRemoteScreenVideoDeviceImpl() {
  ClearMembers();
  RVD_LOG(2, "AVRemoteScreenVideoDeviceImpl::~AVRemoteScreenVideoDeviceImpl");
}

AVRemoteMediaFileVideoDeviceImpl* AVRemoteMediaFileVideoDeviceImpl::Create(
    const AVDevice::Info& info) {
  return new AVRemoteMediaFileVideoDeviceImpl(info);
}

AVRemoteMediaFileVideoDeviceImpl::AVRemoteMediaFileVideoDeviceImpl(const AVDevice::Info& info)
    : AVRemoteSubRenderDevice(kDeviceTypeRemoteMediaFile, info, kRvdMediaTraits) {
  index = 1;
}

AVRemoteMediaFileVideoDeviceImpl::~AVRemoteMediaFileVideoDeviceImpl() {
  ClearMembers();
  RVD_LOG(2, "AVRemoteMediaFileVideoDeviceImpl::~AVRemoteMediaFileVideoDeviceImpl");
}

}  // namespace morvane::av

#undef RVD_LOG
