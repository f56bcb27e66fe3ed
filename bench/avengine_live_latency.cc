// Capture-to-picture latency of the live class's camera video through the room engine, on
// loopback and on the real clock with the product's threads, p50 and p99 of the frames of the
// moving test pattern at 320 × 240, 15 frames a second, 800 kbit/s, FEC 20 % (see kRoadLiveFrames
// for how many).
//
// "session_road": two real sessions of the room engine in one room of the loopback room server
// (its room model and UDT relay), each with the real media engine. Camera frames go into the
// sender's video logic (`SendFrameToEnc`) every 1/15 s: encoder, packetiser and FEC, UDT sender
// and its packet timer, the session's network processor, UDP to the server's relay, the
// receiver's network processor, UDT receiver and its passes, jitter buffer, decode thread, and out
// of the receiver's video logic into its render target. A frame's latency runs from the call that
// hands it over to the moment the render target is given its picture (stamped on the decode
// thread that renders it).
//
// "session_road_device": the same, with the SDK's remote video device as the render target; the
// latency ends when the device hands the picture to its preview callback on the main thread.
//
// "live_class_road": the same as the device road at the live class's 640 × 480, ending where the
// student's client ends it: the facade's frame dispatcher hands the picture to the client's own
// render view, which converts it and paints it on Qt's event loop (the road ends with the paint).
//
// Every timer (pacing, hellos, UDT) runs on the real process clock, and the benchmark thread is
// the process's main thread, pumping a main loop on that clock as the client's event loop does.
// Frames are handed over at the camera's pace, many in flight at once, and matched to their
// pictures in order; the camera goes on until every measured frame has its picture, and a
// measured frame still without one when none has come for 3 s counts in "lost" (none is
// expected on loopback); every frame shown counts in p50 and p99, however late. Each road also
// reports where the time goes, stage by stage (RoadRoom::Stages).
//
// "bare_x264_udp_avcodec_320x240" is the floor at the same size: x264 with the live stream's
// encoder options → a loopback UDP socket pair → libavcodec (no transport, FEC or jitter
// buffer). Goal: p50 at most 2 × the anchor's p50 plus the jitter buffer's configured delay.
//
// That delay is the UDT receiver's: each member's output clock starts at the first packet
// released and then keeps the target delay (TimelineDelta, 1000 ms while the server sets no
// receive parameters, as the room stand-in does not) behind the newest stamp received: below
// it, the clock runs at 7/8 of real time, so the hold grows by 1/8 of the time that passes until
// it reaches the target (about 8 s). Frames measured during that climb would show part of the
// delay, more the longer the join took, not what a student sees in class; so the roads send
// frames at the camera's pace until the latency has settled (`SettleDelay`) and measure after
// that. The media engine's video jitter buffer behind it runs in its delay mode (no server push
// turns UDT mode on): it holds a frame until its transit delay reaches the largest recent one,
// which on loopback adds at most the spread of recent transit delays. The counter "delay_ms"
// gives the configured delay the goal allows, "settled" whether the latency settled before the
// measured frames (0: measured after 30 s of trying).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/include/IMultiMediaEngine.h"
#include "MediaEngine/tests/support/MainStreamParam.h"
#include "MediaEngine/tests/support/VideoPattern.h"
#include "av/client/SorelVideoCtrl.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/AVGSessionBridge.h"
#include "av/engine/Include/IAVVideoRender.h"
#include "av/engine/Include/SpeciUDTParam.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/Session/AVGSession.h"
#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "av/engine/VideoLogic/AVGVideoLogic.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "av/engine/tests/support/SessionFixture.h"
#include "bench/BenchSupport.h"
#include "bench/LiveLatency.h"
#include "kivra/KivraFrameDispatcher.h"
#include "kivra/render/KivraRenderViewForMac.h"
#include "platform/ComponentRegistry.h"
#include "platform/qt/QtMainLoop.h"
#include "tests/peer/room/RoomServer.h"
// After the engine's headers: the SDK's device headers declare a render interface of the same
// name in the global namespace.
#include "av/client/AVRemoteVideoDevice.h"
#include "av/client/OpenLogic/OpenIdManager.h"

namespace {

using namespace morvane::av;
using live_latency::LiveClock;

constexpr std::uint64_t kRoadUin = 0x0000000500000041ull;
constexpr std::uint32_t kRoadRoom = 86;
// The picture size of the case running (320 × 240 for the session roads, the live class's
// 640 × 480 for live_class_road); set before its room is made.
int kRoadW = 320;
int kRoadH = 240;
constexpr int kRoadFps = 15;
constexpr int kRoadKbps = 800;
// The anchors' frames: a bare frame costs milliseconds, so 150 of them (10 s of pacing) give a
// steady p99.
constexpr int kRoadFrames = 150;
// The roads' frames, measured in one run (not the script's three repetitions) after the play-out
// hold has settled (up to 30 s of frames): 2 s of pacing plus the hold for the last pictures.
// 30 samples give a steady p50; their p99 is the slowest frame of the 30 (nearest rank), the
// stall a student sees.
constexpr int kRoadLiveFrames = 30;

// The main stream the QoS strategy hands the encoder after each hello.
MEVideoParam RoadParam() {
  return lantrel_test::MainStreamParam(kRoadW, kRoadH, kRoadFps, kRoadKbps);
}

// When each picture passed one point of the road, in order (any thread).
class StampList {
 public:
  void Stamp() {
    const LiveClock::time_point at = LiveClock::now();
    std::lock_guard<std::mutex> lock(mu_);
    at_.push_back(at);
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return at_.size();
  }
  LiveClock::time_point At(std::size_t k) {
    std::lock_guard<std::mutex> lock(mu_);
    return at_.at(k);
  }
  // The first stamp from index `base` on at or after `from` and before `to` (when given).
  std::optional<LiveClock::time_point> FirstIn(std::size_t base, LiveClock::time_point from,
                                               std::optional<LiveClock::time_point> to) {
    std::lock_guard<std::mutex> lock(mu_);
    for (std::size_t k = base; k < at_.size(); ++k) {
      if (to && at_[k] >= *to) break;
      if (at_[k] >= from) return at_[k];
    }
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::vector<LiveClock::time_point> at_;  // guarded by mu_
};

// The receiver's pictures: when each was decoded (given to the room engine's render target on
// its decode thread), reached the main thread (device roads) and was shown (the road's end).
class RoadRender final : public morvane::av::IAVVideoRender {
 public:
  // The render target of the session road, which ends there.
  void Render(std::uint64_t, std::uint32_t, tag_bi_buf* frame, const AVVideoFrameSize&, std::int8_t,
              std::uint32_t, std::int32_t, std::uint32_t) override {
    if (frame == nullptr || frame->m_pData == nullptr) return;
    decoded.Stamp();
    shown.Stamp();
  }
  // The SDK's remote video device hands its pictures to this on the main thread.
  static void Preview(VideoFrame*, void* self) {
    auto* render = static_cast<RoadRender*>(self);
    render->onMain.Stamp();
    render->shown.Stamp();
  }
  // A picture drawn now (a view further down the road than this record).
  void Stamp() { shown.Stamp(); }
  std::size_t Count() { return shown.Count(); }
  LiveClock::time_point At(std::size_t k) { return shown.At(k); }

  StampList decoded;
  StampList onMain;
  StampList shown;
};

// In front of the SDK's remote video device on the device roads: notes when the decode thread
// gives it each picture, then passes the picture on.
class DecodedStamp final : public morvane::av::IAVVideoRender {
 public:
  DecodedStamp(morvane::av::IAVVideoRender& next, RoadRender& record)
      : next_(next), record_(record) {}
  void Render(std::uint64_t tinyId, std::uint32_t sourceType, tag_bi_buf* frame,
              const AVVideoFrameSize& size, std::int8_t a, std::uint32_t c, std::int32_t option,
              std::uint32_t b) override {
    if (frame != nullptr && frame->m_pData != nullptr) record_.decoded.Stamp();
    next_.Render(tinyId, sourceType, frame, size, a, c, option, b);
  }

 private:
  morvane::av::IAVVideoRender& next_;
  RoadRender& record_;
};

// The sender's packets as the relay received them, from the UDT frames the room server stand-in
// keeps: per frame (by the capture time stamp the media packet's head carries), the send times
// the sender's UDT layer wrote into the first and the last of its packets (the engine's tick,
// milliseconds, low 32 bits). Each packet sequence counts once (re-sends are left out).
struct WireTimes {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};
std::map<std::uint32_t, WireTimes> WireTimesOf(const std::vector<std::string>& frames) {
  auto be = [](const std::string& f, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(f[at + i]);
    return v;
  };
  std::map<std::uint32_t, WireTimes> out;
  std::set<std::uint32_t> seen;
  for (const std::string& f : frames) {
    if (f.size() < 31) continue;
    const std::uint16_t cmd = static_cast<std::uint16_t>(be(f, 7, 2));
    std::size_t body = 0;
    std::uint32_t sent = 0;
    if (cmd == 0x1A1) {
      if (f.size() < 43 || static_cast<unsigned char>(f[35]) != 2) continue;  // main video only
      body = 42 + be(f, 40, 2);
      sent = static_cast<std::uint32_t>(be(f, 27, 8));
    } else if (cmd == 0xA1) {
      body = 31;
      sent = static_cast<std::uint32_t>(be(f, 27, 4));
    } else {
      continue;
    }
    if (f.size() < body + 12 + 1) continue;
    if (!seen.insert(static_cast<std::uint32_t>(be(f, 3, 4))).second) continue;
    std::uint32_t stamp = 0;
    for (int i = 3; i >= 0; --i) stamp = (stamp << 8) | static_cast<unsigned char>(f[body + i]);
    auto [it, added] = out.try_emplace(stamp, WireTimes{sent, sent});
    if (!added) {
      if (static_cast<std::int32_t>(sent - it->second.first) < 0) it->second.first = sent;
      if (static_cast<std::int32_t>(sent - it->second.last) > 0) it->second.last = sent;
    }
  }
  return out;
}

// The process's main thread as the roads see it: a main loop on the real clock pumped by the
// benchmark thread (which then is the process's main thread, as the client's event-loop thread
// is). With `qt`, Qt's event loop drives that main loop as in the client (a QApplication must
// exist): waiting runs Qt's events, among them the views' paints. The audio/video stack keeps
// the first main loop it is given for the process, so that loop is made once and lives as long
// (every repetition of a case uses it, and what a case's rooms post late finds it there); these
// cases need a process of their own (scripts/bench runs each case alone).
class RoadMain {
 public:
  explicit RoadMain(bool qt = false) : loop_(ProcessLoop()) {
    if (qt) qt_ = std::make_unique<platform::QtMainLoop>(loop_);
  }
  bool runUntil(const std::function<bool()>& pred) {
    return RunUntil(pred, std::chrono::seconds(10));
  }
  // Runs the loop for `ms` of real time.
  void advanceMs(std::int64_t ms) {
    const auto until = LiveClock::now() + std::chrono::milliseconds(ms);
    RunUntil([until] { return LiveClock::now() >= until; }, std::chrono::milliseconds(ms + 1));
  }
  void drain() {
    if (qt_) QCoreApplication::processEvents();
    while (loop_.runPending() > 0) {
    }
  }
  platform::MainLoop& loop() { return loop_; }

 private:
  bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    if (!qt_) return loop_.runUntil(pred, timeout);
    const auto deadline = LiveClock::now() + timeout;
    // Wakes Qt's wait at the deadline when nothing else does.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(timeout + std::chrono::milliseconds(1));
    while (!pred()) {
      if (LiveClock::now() >= deadline) return false;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
  }

  static platform::MainLoop& ProcessLoop() {
    static platform::MainLoop* loop = [] {
      auto* made = new platform::MainLoop(platform::Clock::real());
      made->setMainThread();
      MainThreadHelpImpl::SetMainLoopForTesting(made);
      MainThreadHelp::GetInstance()->Init();
      return made;
    }();
    return *loop;
  }

  platform::MainLoop& loop_;
  std::unique_ptr<platform::QtMainLoop> qt_;
};

// Two sessions of the room engine in a room of the loopback room server, over UDT.
class RoadRoom {
 public:
  // With `device` the receiver's pictures go through the SDK's remote video device to its preview
  // callback (`preview`, default: stamped by the render record); without, they end at the video
  // logic's render target.
  RoadRoom(RoadMain& main, bool device, void (*preview)(VideoFrame*, void*) = nullptr,
           void* previewUser = nullptr)
      : main_(main) {
    if (device) {
      OpenIdManager* ids = nullptr;
      if (OpenIdManager::GetInstance(&ids)) {
        ids->AddIdList({{kRoadUin, "teacher"}});
        ids->Release();
      }
      AVDevice::Info info;
      info.id = "\\video\\remote_video";
      device_ = AVRemoteVideoDeviceImpl::Create(info);
      if (preview != nullptr) {
        device_->SetPreviewCallback(preview, previewUser);
      } else {
        device_->SetPreviewCallback(&RoadRender::Preview, &render_);
      }
      device_->AddRenderTinyId(kRoadUin);
    }
    auto& registry = platform::ComponentRegistry::instance();
    qos_ = std::make_shared<avengine_test::FakeVideoQosFactory>();
    qos_->helloAnswer = RoadParam();
    registry.put<IVideoQosStrategyFactory>(kVideoQosStrategyFactoryName, qos_);
    nodes_ = std::make_shared<avengine_test::AvNodeRecorder>();
    registry.put<IAVNodeRecord>(kAVNodeRecordName, nodes_);
    registry.put<IMultiMediaEngineFactory>(kMultiMediaEngineFactoryName, nullptr);
    RegisterMediaEngineModule();
    AVGAPI_SetSDKEnv(kRoadUin, 7, 0x01020304, xp::strutf16(), 1);
    registry.put<IAVGRoomLogicFactory>(kAVGRoomLogicFactoryName, nullptr);
    RegisterAVGRoomLogicFactory();
    server_.setTarget(kRoadUin, kRoadRoom);
    server_.setRoomModel(true);
    server_.setHelloReplies(0, 5);
    for (int k = 0; k < 2; ++k) {
      logs_[k] = std::make_shared<avengine_test::SessionSinkLog>();
      sinks_[k] = avengine_test::MakeRecordingSessionSink(logs_[k]);
      sessions_[k] = new CAVGSession();
      sessions_[k]->CreateSession(sinks_[k]);
    }
  }
  ~RoadRoom() {
    if (sender_ != nullptr) {
      sender_->StopVideoEnc();
      receiver_->StopVideoDec();
      receiver_->SetVideoRender(nullptr);
      avengine_test::SyncTaskThread();
      sender_->Release();
      receiver_->Release();
    }
    if (device_ != nullptr) {
      device_->Release();
      main_.drain();
    }
    for (CAVGSession* s : sessions_) {
      auto* quit = new avengine_test::RecordingQuitCallback;
      if (s->Close(0, quit)) main_.runUntil([&] { return !quit->answers.empty(); });
      quit->Release();
    }
    Settle();
    for (int k = 0; k < 2; ++k) {
      sessions_[k]->Release();
      Settle();
      avengine_test::ReleaseSessionSink(sinks_[k]);
    }
    auto& registry = platform::ComponentRegistry::instance();
    registry.put<IAVGRoomLogicFactory>(kAVGRoomLogicFactoryName, nullptr);
    registry.put<IMultiMediaEngineFactory>(kMultiMediaEngineFactoryName, nullptr);
    registry.put<IVideoQosStrategyFactory>(kVideoQosStrategyFactoryName, nullptr);
    registry.put<IAVNodeRecord>(kAVNodeRecordName, nullptr);
    main_.drain();
  }

  // Both sessions in the room, the receiver viewing the sender's camera, the encoder started;
  // false with `why` set when a step is not answered.
  bool Join(const char** why) {
    for (CAVGSession* s : sessions_) {
      if (!Enter(s)) return (*why = "room request not answered", false);
    }
    if (!sessions_[0]->GetCoreVideoLogic(&sender_) ||
        !sessions_[1]->GetCoreVideoLogic(&receiver_)) {
      return (*why = "no video logic", false);
    }
    if (device_ != nullptr) {
      decodedStamp_ = std::make_unique<DecodedStamp>(
          *static_cast<morvane::av::IAVVideoRender*>(device_), render_);
      receiver_->SetVideoRender(decodedStamp_.get());
    } else {
      receiver_->SetVideoRender(&render_);
    }
    receiver_->StartVideoDec();
    sender_->StartVideoEnc();
    std::vector<std::int32_t> answers;
    AVObjectPtr<avengine_test::FnViewCallback> viewed;
    viewed.Adopt(new avengine_test::FnViewCallback(
        [&](std::int32_t result, Cs0x13_0x14::tagDataReply*) { answers.push_back(result); }));
    if (!session_bridge::RequestView(sessions_[1],
                                     {{kRoadUin, static_cast<std::uint16_t>(kRoadH),
                                       static_cast<std::uint16_t>(kRoadW), 0, 0}},
                                     1, viewed.Get()) ||
        !main_.runUntil([&] { return !answers.empty(); }) || answers[0] != 0) {
      return (*why = "view not granted", false);
    }
    // The encoder takes frames once a hello brought its parameters; the first picture shown
    // ends the warm-up.
    if (!StepUntil([&] { return sender_->IsVideoEncStarted(); }, 10000)) {
      return (*why = "encoder never started", false);
    }
    for (int tries = 0; render_.Count() == 0 && tries < 100; ++tries) {
      Send(0);
      StepUntil([&] { return render_.Count() > 0; }, 100);
    }
    if (render_.Count() == 0) {
      // Where the pictures stopped.
      if (render_.decoded.Count() == 0) {
        *why = "no picture after warm-up: none decoded";
      } else if (device_ != nullptr && render_.onMain.Count() == 0) {
        *why = "no picture after warm-up: decoded, none reached the main thread";
      } else {
        *why = "no picture after warm-up: decoded, none drawn at the road's end";
      }
      return false;
    }
    for (int k = 0; k < 100; ++k) Step();
    return true;
  }

  // The road holds many frames at once (the receiver's play-out delay is a second of them), so
  // a picture is matched to its frame by order: after `BeginMatching` (no picture for 1.5 s),
  // the k-th picture decoded is that of the k-th frame handed over (see Matched). The loopback
  // road loses none; a frame it did lose would shift the later matches by one frame interval,
  // and shows in "lost" as a picture missing at the end. A picture dropped after decoding counts
  // in "dropped".
  void BeginMatching() {
    Quiesce();
    base_ = render_.Count();
    decodedBase_ = render_.decoded.Count();
    mainBase_ = render_.onMain.Count();
    sent_.clear();
    stamps_.clear();
  }
  // One frame handed to the sender, then the main loop run to the next frame's time: one every
  // 1/15 s, as a camera gives them (this thread is the process's main thread).
  void Pace(const std::vector<std::uint8_t>& source) {
    const LiveClock::time_point start = LiveClock::now();
    Send(source.data());
    sent_.push_back(start);
    stamps_.push_back(stamp_);
    const LiveClock::time_point next = start + std::chrono::microseconds(1000000 / kRoadFps);
    while (LiveClock::now() < next) main_.advanceMs(1);
  }
  // How many frames since `BeginMatching` have their picture.
  // Frames are matched to decoded pictures in order (the decode thread gives each frame of the
  // loopback road its picture); further down the road the SDK's device drops a picture that
  // comes within 20 ms of the one before, so there a frame's picture is the first one stamped
  // after it was decoded and before the next frame was.
  std::size_t Matched() { return std::min(render_.decoded.Count() - decodedBase_, sent_.size()); }
  // When frame k's picture (k < Matched()) passed `list` (from `base` on); none when it was
  // dropped on the way.
  std::optional<LiveClock::time_point> PassedAt(StampList& list, std::size_t base, std::size_t k) {
    std::optional<LiveClock::time_point> next;
    if (decodedBase_ + k + 1 < render_.decoded.Count()) {
      next = render_.decoded.At(decodedBase_ + k + 1);
    }
    return list.FirstIn(base, render_.decoded.At(decodedBase_ + k), next);
  }
  // Frame k's latency to its picture at the road's end in ms (k < Matched()); -1 when the
  // picture was dropped before the end.
  double LatencyOf(std::size_t k) {
    const auto shown = PassedAt(render_.shown, base_, k);
    if (!shown) return -1;
    return std::chrono::duration<double, std::milli>(*shown - sent_[k]).count();
  }
  // Runs the main loop until no picture has come for 1.5 s (at most 10 s).
  void Quiesce() {
    const LiveClock::time_point until = LiveClock::now() + std::chrono::seconds(10);
    std::size_t seen = render_.Count();
    LiveClock::time_point quietFrom = LiveClock::now();
    while (LiveClock::now() < until &&
           LiveClock::now() - quietFrom < std::chrono::milliseconds(1500)) {
      main_.advanceMs(5);
      if (render_.Count() != seen) {
        seen = render_.Count();
        quietFrom = LiveClock::now();
      }
    }
  }

  // Frames from `sources` at the camera's pace until the receiver's play-out hold has reached
  // its target: the last 15 matched frames (a second) lie within 50 ms of one another, where
  // the climb adds 125 ms a second, and none is shown sooner than the target delay (before the
  // member's transit limits are first reset the clock does not climb: it stays at the release
  // gate's hold of about 500 ms for a while). False when that did not happen within 30 s.
  bool SettleDelay(const std::vector<std::vector<std::uint8_t>>& sources) {
    BeginMatching();
    const LiveClock::time_point until = LiveClock::now() + std::chrono::seconds(30);
    while (LiveClock::now() < until) {
      Pace(sources[sent_.size() % sources.size()]);
      const std::size_t m = Matched();
      if (m < 15) continue;
      double lo = 1e9, hi = -1;
      for (std::size_t k = m - 15; k < m; ++k) {
        const double ms = LatencyOf(k);
        if (ms < 0) continue;
        lo = std::min(lo, ms);
        hi = std::max(hi, ms);
      }
      if (hi >= 0 && hi - lo <= 50 && lo + 50 >= udtns::CAVGUdtRecv::kDefaultTimelineDelta) {
        return true;
      }
    }
    return false;
  }

  // `n` more frames at the camera's pace, measured; then frames go on at that pace (as the
  // teacher's camera goes on in class) until each measured frame has its picture or none has
  // come for 3 s. Stopping the stream would time the last second of frames on a receiver whose
  // play-out clock has lost the newer stamps it follows, which no student sees. The measured
  // frames' latencies in ms, in order; frames without a picture count in lost.
  std::vector<double> Measure(const std::vector<std::vector<std::uint8_t>>& sources, int n) {
    const std::size_t first = sent_.size();
    const std::size_t end = first + static_cast<std::size_t>(n);
    for (int k = 0; k < n; ++k) Pace(sources[sent_.size() % sources.size()]);
    LiveClock::time_point quietFrom = LiveClock::now();
    std::size_t seen = Matched();
    while (Matched() < end && LiveClock::now() - quietFrom < std::chrono::seconds(3)) {
      Pace(sources[sent_.size() % sources.size()]);
      if (Matched() != seen) {
        seen = Matched();
        quietFrom = LiveClock::now();
      }
    }
    std::vector<double> ms;
    const std::size_t matched = std::min(Matched(), end);
    for (std::size_t k = first; k < matched; ++k) {
      const double latency = LatencyOf(k);
      if (latency < 0) {
        ++dropped_;
      } else {
        ms.push_back(latency);
      }
    }
    lost_ += static_cast<int>(end - matched);
    measuredFirst_ = first;
    measuredEnd_ = end;
    return ms;
  }

  // Where the measured frames' time went, stage by stage (see StageTable), each frame matched
  // to its stamps by order as the latency is: handed over → first packet of the frame on the
  // wire (encoder, packetiser, UDT sender and its packet timer; the sender's UDT tick, whole
  // milliseconds) → its last packet on the wire (the frame's packets spread by the sender) →
  // picture decoded (loopback and relay, the receiving UDT side with its play-out hold, jitter
  // buffer, decode thread, decoder, conversion to the render target's format) → picture on the
  // main thread (device roads: the device's hand-off) → drawn (with a view: the frame
  // dispatcher's conversion and draw).
  live_latency::StageTable Stages(bool view) {
    using Ms = std::chrono::duration<double, std::milli>;
    const std::map<std::uint32_t, WireTimes> wire = WireTimesOf(server_.udtFrames());
    const bool device = device_ != nullptr;
    live_latency::StageTable stages;
    for (std::size_t k = measuredFirst_; k < std::min(Matched(), measuredEnd_); ++k) {
      const double handed = Ms(sent_[k].time_since_epoch()).count();
      // Where the stage before ended (ms on the steady clock); the next stage starts there.
      double at = handed;
      const auto w = wire.find(stamps_[k]);
      if (w != wire.end()) {
        const double first = handed + static_cast<std::int32_t>(w->second.first - stamps_[k]);
        const double last = handed + static_cast<std::int32_t>(w->second.last - stamps_[k]);
        stages.Add(0, "to_wire", first - at);
        stages.Add(1, "wire_spread", last - first);
        at = last;
      }
      if (decodedBase_ + k >= render_.decoded.Count()) continue;
      const double decoded = Ms(render_.decoded.At(decodedBase_ + k).time_since_epoch()).count();
      if (w != wire.end()) stages.Add(2, "to_decoded", decoded - at);
      if (!device) continue;
      const auto main = PassedAt(render_.onMain, mainBase_, k);
      if (!main) continue;
      const double onMain = Ms(main->time_since_epoch()).count();
      stages.Add(3, "to_main", onMain - decoded);
      const auto drawn = view ? PassedAt(render_.shown, base_, k) : std::nullopt;
      if (drawn) stages.Add(4, "to_drawn", Ms(drawn->time_since_epoch()).count() - onMain);
    }
    return stages;
  }

  RoadRender& render() { return render_; }
  int lost() const { return lost_; }
  int dropped() const { return dropped_; }
  std::size_t relayed() const { return server_.relayedCount(); }

 private:
  bool Enter(CAVGSession* session) {
    session->InitAV();
    session->SetProtobufMode(true);
    tagSpeciUDTParam param;
    param.dwFlag = 1;
    session->SetUDTParam(&param);
    const tagCsServerEntry entry = avengine_test::LocalTcpEntry(server_.tcpPort());
    const std::uint8_t auth[3] = {1, 2, 3};
    TagObjPtr<tagAVGAbilityOption> option;
    option.Adopt(new tagAVGAbilityOption());
    auto* request = new avengine_test::RecordingRequestCallback;
    const bool ok =
        session->Request(kRoadRoom, &entry, 1, option.Get(), auth, 3, request, 1, 0, 99) &&
        main_.runUntil([&] { return !request->answers.empty(); }) && request->answers[0][0] == 0;
    request->Release();
    return ok;
  }
  void Send(const std::uint8_t* data) {
    if (warm_.empty()) warm_ = lantrel_test::MakePatternFrame(kRoadW, kRoadH, 0);
    // The capture time stamp (ms), on the clock the engine's tick follows, as a camera gives it.
    stamp_ = static_cast<std::uint32_t>(platform::Clock::process().nowMs());
    sender_->SendFrameToEnc(2, data != nullptr ? data : warm_.data(), kRoadW, kRoadH, 1, nullptr, 0,
                            stamp_);
  }
  void Step() {
    main_.advanceMs(10);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  template <typename Pred>
  bool StepUntil(Pred done, int realMs) {
    const auto until = LiveClock::now() + std::chrono::milliseconds(realMs);
    while (!done()) {
      if (LiveClock::now() > until) return false;
      main_.advanceMs(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      avengine_test::SyncTaskThread();
      main_.drain();
    }
  }

  RoadMain& main_;
  std::shared_ptr<avengine_test::FakeVideoQosFactory> qos_;
  std::shared_ptr<avengine_test::AvNodeRecorder> nodes_;
  peer::room::RoomServer server_;
  std::shared_ptr<avengine_test::SessionSinkLog> logs_[2];
  IAVGSessionSink* sinks_[2] = {nullptr, nullptr};
  CAVGSession* sessions_[2] = {nullptr, nullptr};
  CAVGVideoLogic* sender_ = nullptr;
  CAVGVideoLogic* receiver_ = nullptr;
  RoadRender render_;
  AVRemoteVideoDeviceImpl* device_ = nullptr;
  std::unique_ptr<DecodedStamp> decodedStamp_;  // in front of device_
  std::uint32_t stamp_ = 0;
  std::vector<std::uint8_t> warm_;
  std::size_t base_ = 0;                     // pictures shown before the matched frames
  std::size_t decodedBase_ = 0;              // pictures decoded before them
  std::size_t mainBase_ = 0;                 // pictures on the main thread before them
  std::vector<LiveClock::time_point> sent_;  // the matched frames' hand-over times
  std::vector<std::uint32_t> stamps_;        // and their capture time stamps
  std::size_t measuredFirst_ = 0;            // the frames Measure timed: [first, end)
  std::size_t measuredEnd_ = 0;
  int lost_ = 0;
  int dropped_ = 0;  // measured frames decoded whose picture did not reach the end
};

// The goal allows the receiver's configured play-out delay on top of twice the anchor.
void ReportDelay(benchmark::State& state, bool settled) {
  const double delayMs = udtns::CAVGUdtRecv::kDefaultTimelineDelta;
  state.counters["delay_ms"] = delayMs;
  state.counters["settled"] = settled ? 1 : 0;
  bench::Goal(state, 2.0, delayMs * 1000);
}

void RunSessionRoad(benchmark::State& state, bool device) {
  std::vector<std::vector<std::uint8_t>> sources;
  for (int i = 1; i <= kRoadFrames; ++i) {
    sources.push_back(lantrel_test::MakePatternFrame(kRoadW, kRoadH, i));
  }
  RoadMain main;
  RoadRoom room(main, device);
  const char* why = nullptr;
  if (!room.Join(&why)) {
    state.SkipWithError(why);
    return;
  }
  const bool settled = room.SettleDelay(sources);
  // The frames run at the camera's pace, many in flight at once; each iteration then stands
  // for one frame, timed as its latency.
  const std::vector<double> latencies = room.Measure(sources, kRoadLiveFrames);
  std::size_t index = 0;
  for (auto _ : state) {
    state.SetIterationTime(index < latencies.size() ? latencies[index] / 1000.0 : 3.0);
    ++index;
  }
  if (room.relayed() == 0) {
    state.SkipWithError("the stream did not go through the relay");
    return;
  }
  live_latency::ReportPercentiles(state, latencies);
  room.Stages(false).Report(state);
  state.counters["lost"] = room.lost();
  state.counters["dropped"] = room.dropped();
  ReportDelay(state, settled);
  state.SetLabel("vs bare_x264_udp_avcodec_320x240");
}
void session_road(benchmark::State& state) { RunSessionRoad(state, false); }
BENCHMARK(session_road)
    ->UseManualTime()
    ->Iterations(kRoadLiveFrames)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

void session_road_device(benchmark::State& state) { RunSessionRoad(state, true); }
BENCHMARK(session_road_device)
    ->UseManualTime()
    ->Iterations(kRoadLiveFrames)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

// "live_class_road": the student's side as the client runs it, on the real clock with the
// product's threads: two real sessions in a room of the loopback room server over UDT, camera
// frames handed to the teacher's video logic every 1/15 s, the student's decode thread, its remote
// video device handing each picture to the main thread (this benchmark's thread, where Qt's event
// loop drives the main loop on the real clock), where the facade's frame dispatcher converts it
// and hands it to the teacher's view, the client's own render view drawing on the CPU (as the
// client does without a GPU), which converts the picture and paints it. A frame's latency runs
// from the hand-over to the end of the paint that shows it, measured as at the top of this file
// once the UDT receiver's play-out hold has settled.
//
// The view's paints, noted when each ends. A paint shows the newest picture: pictures the view
// was given since the last paint all end at this one (Qt paints once for several updates).
class LiveClassPaints final : public QObject {
 public:
  explicit LiveClassPaints(RoadRender& record) : record_(record) {}
  void Given() { ++pending_; }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Paint) return false;
    // The view's own handling of the paint, then the note; Qt does not deliver it again.
    watched->event(e);
    for (; pending_ > 0; --pending_) record_.Stamp();
    return true;
  }

 private:
  RoadRender& record_;
  int pending_ = 0;
};

// The client's render view as the dispatcher sees it, counting the pictures it is given.
class LiveClassView final : public kivra::KivraRenderView {
 public:
  LiveClassView(kivra::KivraRenderViewForMac& view, LiveClassPaints& paints)
      : view_(view), paints_(paints) {}
  void renderData(const kivra::KivraRenderFrame& frame) override {
    // On the main loop the dispatcher lends a CPU-drawn view the decoder's picture (`data`
    // stays empty): a picture is one with bytes, its own or lent.
    if (frame.size() > 0) paints_.Given();
    view_.renderData(frame);
  }
  void setFrame(const kivra::KivraRect& rect) override { view_.setFrame(rect); }
  kivra::KivraRect frame() const override { return view_.frame(); }
  bool takesI420() const override { return view_.takesI420(); }

 private:
  kivra::KivraRenderViewForMac& view_;
  LiveClassPaints& paints_;
};

// The remote video device's picture, as the SDK's video control hands it to the facade (noted
// on its arrival on the main thread).
struct LiveClassTarget {
  kivra::KivraFrameDispatcher* dispatcher = nullptr;
  RoadRender* record = nullptr;
};
void LiveClassPreview(VideoFrame* frame, void* user) {
  auto* target = static_cast<LiveClassTarget*>(user);
  target->record->onMain.Stamp();
  SorelVideoFrame record = SorelVideoFrameRecordOf(frame);
  target->dispatcher->dispatchVideoFrame(&record);
}

void live_class_road(benchmark::State& state) {
  kRoadW = 640;
  kRoadH = 480;
  std::vector<std::vector<std::uint8_t>> sources;
  for (int i = 1; i <= kRoadFrames; ++i) {
    sources.push_back(lantrel_test::MakePatternFrame(kRoadW, kRoadH, i));
  }
  // The client's GUI thread: Qt's application and event loop (offscreen unless the
  // environment names a platform), driving the main loop.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "bench_avengine";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  RoadMain main(true);
  platform::MainLoop::instance().setMainThread();
  kivra::KivraFrameDispatcher dispatcher;
  LiveClassTarget target;
  target.dispatcher = &dispatcher;
  RoadRoom room(main, true, &LiveClassPreview, &target);
  target.record = &room.render();
  LiveClassPaints paints(room.render());
  auto widget = std::make_unique<kivra::KivraRenderViewForMac>(
      kivra::KivraRect{0, 0, double(kRoadW), double(kRoadH)}, nullptr, kivra::KivraDrawing::CPU);
  widget->installEventFilter(&paints);
  widget->show();
  auto view = std::make_shared<LiveClassView>(*widget, paints);
  kivra::KivraFrameDispatcher::setRenderViewFactory(
      [view](const kivra::KivraRect&) -> std::shared_ptr<kivra::KivraRenderView> { return view; });
  dispatcher.addRenderAt({0, 0, double(kRoadW), double(kRoadH)}, "teacher", 1);
  dispatcher.startDisplay();
  const char* why = nullptr;
  if (!room.Join(&why)) {
    dispatcher.stopDisplay();
    dispatcher.removeAllRenderViews();
    kivra::KivraFrameDispatcher::setRenderViewFactory(nullptr);
    state.SkipWithError(why);
    return;
  }
  const bool settled = room.SettleDelay(sources);
  // The frames run at the camera's pace, many in flight at once; each iteration then stands
  // for one frame, timed as its latency.
  const std::vector<double> latencies = room.Measure(sources, kRoadLiveFrames);
  std::size_t index = 0;
  for (auto _ : state) {
    state.SetIterationTime(index < latencies.size() ? latencies[index] / 1000.0 : 3.0);
    ++index;
  }
  dispatcher.stopDisplay();
  dispatcher.removeAllRenderViews();
  kivra::KivraFrameDispatcher::setRenderViewFactory(nullptr);
  if (room.relayed() == 0) {
    state.SkipWithError("the stream did not go through the relay");
    return;
  }
  live_latency::ReportPercentiles(state, latencies);
  room.Stages(true).Report(state);
  state.counters["lost"] = room.lost();
  state.counters["dropped"] = room.dropped();
  ReportDelay(state, settled);
  state.SetLabel("vs bare_x264_udp_avcodec_640x480");
}
BENCHMARK(live_class_road)
    ->UseManualTime()
    ->Iterations(kRoadLiveFrames)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

void bare_x264_udp_avcodec_320x240(benchmark::State& state) {
  live_latency::RunBareX264UdpAvcodec(state, kRoadW, kRoadH, kRoadFps, kRoadKbps);
}
BENCHMARK(bare_x264_udp_avcodec_320x240)
    ->UseManualTime()
    ->Iterations(kRoadFrames)
    ->Unit(benchmark::kMillisecond);

void bare_x264_udp_avcodec_640x480(benchmark::State& state) {
  live_latency::RunBareX264UdpAvcodec(state, 640, 480, kRoadFps, kRoadKbps);
}
BENCHMARK(bare_x264_udp_avcodec_640x480)
    ->UseManualTime()
    ->Iterations(kRoadFrames)
    ->Unit(benchmark::kMillisecond);

}  // namespace
