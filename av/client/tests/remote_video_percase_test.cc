// The remote render devices: hand-in on a decode thread, delivery on the main loop, the
// occupied-buffer rule, the start skip, the render statistics and the member registrations.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "MediaEngine/tests/support/VideoPattern.h"
#include "av/client/AVRemoteVideoDevice.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/data_report/node_report/AVNodeRecordImpl.h"
#include "av/client/tests/support/FakeDeviceNeighbours.h"
#include "av/engine/Include/AVQualityServices.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/QualityStatistics/TwoSecondReport.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::DevLogCapture;
using avclient_test::DevNeighbours;
using morvane::av::AVDevice;
using morvane::av::AVRemoteMediaFileVideoDeviceImpl;
using morvane::av::AVRemoteScreenVideoDeviceImpl;
using morvane::av::AVRemoteVideoDeviceImpl;
using morvane::av::VideoFrame;

// SetUp maps only tiny id 5 to an identifier, "alice". Id 99 stays out of the id list, so a device
// that looks it up finds no identifier.
constexpr std::uint64_t kRvAlice = 5;
constexpr std::uint64_t kRvUnmapped = 99;

// A copy of one delivered frame, taken inside the callback. The pixel bytes are copied too, so a
// case can compare them after the device has reused or released its buffer.
struct RvSeen {
  std::string identifier;
  int srcType;
  int color;
  std::uint32_t width, height;
  std::uint64_t timestamp;
  std::vector<std::uint8_t> bytes;
  bool onMain;
};
// Filled by a plain callback function that gets no user pointer, hence a global. It has no lock:
// deliveries arrive on the main loop, the same thread that reads it. SetUp empties it, and cases
// that loop over devices empty it again for each round.
std::vector<RvSeen> gRvSeen;
void RvPreview(VideoFrame* f, void*) {
  gRvSeen.push_back({f->identifier, f->desc.src_type, f->desc.color_format, f->desc.width,
                     f->desc.height, f->timestamp,
                     std::vector<std::uint8_t>(f->data, f->data + f->data_size),
                     morvane::av::IsOnMainThread()});
}

AVDevice::Info RvInfo(const char* id) {
  AVDevice::Info info;
  info.id = id;
  return info;
}

// One device of the three behind one face.
struct RvDevice {
  int src = 1;
  AVRemoteVideoDeviceImpl* camera = nullptr;
  AVRemoteScreenVideoDeviceImpl* screen = nullptr;
  AVRemoteMediaFileVideoDeviceImpl* media = nullptr;

  // srcType has to be 1, 2 or 3. Exactly one of the three pointers is then set, and every helper
  // below picks its target by testing which one that is. Any other value would leave Preview()
  // with nothing to return.
  explicit RvDevice(int srcType) : src(srcType) {
    if (src == 1) camera = AVRemoteVideoDeviceImpl::Create(RvInfo("\\video\\remote_video"));
    if (src == 2)
      screen = AVRemoteScreenVideoDeviceImpl::Create(RvInfo("\\video\\remote_screen_video"));
    if (src == 3)
      media =
          AVRemoteMediaFileVideoDeviceImpl::Create(RvInfo("\\video\\remote_media_file_video"));
    Preview()->SetPreviewCallback(&RvPreview, nullptr);
  }
  // Gives back the reference obtained from Create. In the looping cases this runs at the end of
  // each round, so no render set or buffer carries over to the next device.
  ~RvDevice() {
    if (camera) camera->Release();
    if (screen) screen->Release();
    if (media) media->Release();
  }
  morvane::av::AVSupportVideoPreview* Preview() {
    if (camera) return camera;
    if (screen) return screen;
    return media;
  }
  ::IAVVideoRender* Render() {
    if (camera) return camera;
    if (screen) return screen;
    return media;
  }
  // The camera device calls this "add" and the two sub-stream devices call it "set". For all three
  // it puts the member into the render set and gives it a buffer.
  void Add(std::uint64_t tiny) {
    if (camera) camera->AddRenderTinyId(tiny);
    if (screen) screen->SetRenderTinyId(tiny);
    if (media) media->SetRenderTinyId(tiny);
  }
  void Remove(std::uint64_t tiny) {
    if (camera) camera->RemoveRenderTinyId(tiny);
    if (screen) screen->RemoveRenderTinyId(tiny);
    if (media) media->RemoveRenderTinyId(tiny);
  }
  std::int32_t Enable(bool on) {
    if (camera) return camera->Enable(on);
    if (screen) return screen->Enable(on);
    return media->Enable(on);
  }
  // One frame handed in on the calling thread.
  void Frame(std::uint64_t tiny, int w = 64, int h = 48, int index = 0, int flag = 1) {
    std::vector<std::uint8_t> f = lantrel_test::MakePatternFrame(w, h, index);
    // The stream kind is 2 for the camera and 7 for both sub streams, and 42 is the value recorded
    // per member under that kind. FirstFrameDelaysAndFrameValuesByStreamKind reads it back as
    // frameValues[2][5] or frameValues[7][5].
    Render()->DoRender(tiny, flag, f.data(), static_cast<std::uint32_t>(f.size()), w, h, 0,
                       src == 1 ? 2 : 7, 0, 42);
  }
  // One frame handed in on a decode thread of its own.
  void FrameFromDecoder(std::uint64_t tiny, int index = 0) {
    // The join means the hand-in is over when this returns, which also keeps the reference
    // captures valid. Delivery is still pending then: the frame holds the member's buffer until
    // Drain runs the posted task.
    std::thread([&] { Frame(tiny, 64, 48, index); }).join();
  }
};

class RvFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    gRvSeen.clear();
    morvane::av::OpenIdManager* ids = nullptr;
    ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
    ids->AddIdList({{kRvAlice, "alice"}});
    ids->Release();
    // The video logic double answers 777 as alice's timestamp. A delivered frame carrying that
    // number shows the device asked the logic for it.
    n.logic->timestamps[kRvAlice] = 777;
  }
  void Drain() { TestMainThread::get().drain(); }
  // Gaps, the start skip and the waits are measured on this test clock, so the cases can use exact
  // limits such as 499 against 500 ms without sleeping.
  void Advance(int ms) { TestMainThread::get().clock().advanceMs(ms); }

  // Declared before the neighbours, so it is built first and destroyed last. Devices are locals of
  // the test bodies and are gone before either of them.
  DevLogCapture log;
  DevNeighbours n;
};

TEST_F(RvFixture, FramesReachThePreviewOnTheMainLoop) {
  for (int src : {1, 2, 3}) {
    gRvSeen.clear();
    RvDevice d(src);
    d.Add(kRvAlice);
    d.FrameFromDecoder(kRvAlice, 3);
    // Nothing may arrive before the drain. A frame seen here would have been delivered on the
    // decode thread.
    EXPECT_TRUE(gRvSeen.empty()) << src;
    Drain();
    ASSERT_EQ(gRvSeen.size(), 1u) << src;
    const RvSeen& s = gRvSeen[0];
    EXPECT_EQ(s.identifier, "alice");
    EXPECT_EQ(s.srcType, src);
    EXPECT_EQ(s.color, 0);
    EXPECT_EQ(s.width, 64u);
    EXPECT_EQ(s.height, 48u);
    EXPECT_EQ(s.timestamp, 777u);
    EXPECT_EQ(s.bytes, lantrel_test::MakePatternFrame(64, 48, 3));
    EXPECT_TRUE(s.onMain);
  }
}

TEST_F(RvFixture, SubStreamDevicesRegisterPerMember) {
  for (int src : {2, 3}) {
    n.logic->subCalls.clear();
    RvDevice d(src);
    d.Add(kRvAlice);
    d.Remove(kRvAlice);
    // One call for the add and one for the remove, told apart by the set flag. The list is cleared
    // for each device because the logic double outlives it.
    ASSERT_EQ(n.logic->subCalls.size(), 2u);
    EXPECT_EQ(n.logic->subCalls[0].kind, src);
    EXPECT_TRUE(n.logic->subCalls[0].set);
    EXPECT_FALSE(n.logic->subCalls[1].set);
    EXPECT_EQ(n.logic->subCalls[1].tinyId, kRvAlice);
  }
  // Without a video logic a set does nothing.
  n.context->logic = nullptr;
  // The set is refused as a whole: the error is logged and the member does not enter the render
  // set either, so the size stays 0.
  RvDevice d(2);
  d.Add(kRvAlice);
  EXPECT_EQ(d.screen->RenderSetSizeForTesting(), 0);
  EXPECT_EQ(log.Count("ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL."), 1);
}

TEST_F(RvFixture, CameraAddStartsTheMembersRemoteVideo) {
  RvDevice d(1);
  d.Add(kRvAlice);
  EXPECT_EQ(n.logic->startedRemote, std::vector<std::uint64_t>({kRvAlice}));
  n.logic->SetVideoRender(d.camera);
}

// Two different failures. A member that was never added has no buffer, which only the camera
// device logs. A member with a buffer but no identifier is logged by all three, yet only the
// camera still delivers the frame, with an empty identifier.
TEST_F(RvFixture, UnknownMemberAndUnmappedIdentifier) {
  struct Case {
    int src;
    int bufNullLines;
    size_t unmappedDelivered;
  } cases[] = {{1, 1, 1}, {2, 0, 0}, {3, 0, 0}};
  for (const Case& c : cases) {
    log.Clear();
    gRvSeen.clear();
    RvDevice d(c.src);
    d.Frame(kRvAlice);  // alice has no buffer
    EXPECT_EQ(log.Count("ERROR. buf = NULL"), c.bufNullLines) << c.src;
    EXPECT_TRUE(gRvSeen.empty());
    d.Add(kRvUnmapped);
    d.Frame(kRvUnmapped);
    Drain();
    ASSERT_EQ(gRvSeen.size(), c.unmappedDelivered) << c.src;
    if (c.unmappedDelivered == 1) EXPECT_EQ(gRvSeen[0].identifier, "");
    EXPECT_EQ(log.Count("ERROR. identifier == NULL, tiny id = 99."), 1);
  }
}

TEST_F(RvFixture, OccupiedBufferDropsAndCountsToTen) {
  RvDevice d(1);
  d.Add(kRvAlice);
  d.FrameFromDecoder(kRvAlice);  // posted: the buffer stays occupied
  // The first frame is posted but not drained, so each of these ten finds the buffer occupied and
  // is dropped. The tenth drop brings the counter to 10, logs the second line once and starts the
  // count over.
  for (int i = 0; i < 10; ++i) d.FrameFromDecoder(kRvAlice);
  EXPECT_EQ(log.Count("ERROR. buf->occupied = false"), 10);
  EXPECT_EQ(log.Count("ERROR. occupied_time has reached 10."), 1);
  for (int i = 0; i < 9; ++i) d.FrameFromDecoder(kRvAlice);  // the eleventh counts from 1
  EXPECT_EQ(log.Count("ERROR. occupied_time has reached 10."), 1);
  d.FrameFromDecoder(kRvAlice);
  EXPECT_EQ(log.Count("ERROR. occupied_time has reached 10."), 2);
  Drain();
  // Of the 21 frames handed in so far (1 + 10 + 9 + 1), only the first had a free buffer, so one
  // delivery comes out.
  EXPECT_EQ(gRvSeen.size(), 1u);
  Advance(100);                  // past the start skip
  d.FrameFromDecoder(kRvAlice);  // delivery freed the buffer
  Drain();
  EXPECT_EQ(gRvSeen.size(), 2u);
}

TEST_F(RvFixture, StartSkipThinsBurstsInTheFirstThreeSeconds) {
  RvDevice d(1);
  d.Add(kRvAlice);
  // Frames 10 ms apart, delivered at once on the main thread.
  std::vector<int> delivered;
  // Frame 0 has no predecessor and is delivered. Frames 1 to 5 bring the sum to 10, 20, 30, 40 and
  // 50 and are skipped. Frame 6 makes it 60, is delivered and restarts the sum, so frame 12 is
  // next and frame 13 is skipped.
  for (int i = 0; i < 14; ++i) {
    size_t before = gRvSeen.size();
    d.Frame(kRvAlice);
    if (gRvSeen.size() > before) delivered.push_back(i);
    Advance(10);
  }
  // Skipped while the short gaps sum below 51 ms (10..50); the sixth short gap is delivered.
  EXPECT_EQ(delivered, std::vector<int>({0, 6, 12}));
  // The clock now stands 3140 ms after the first frame, outside the start period, so the same 10
  // ms spacing no longer costs a frame.
  Advance(3000);
  size_t before = gRvSeen.size();
  for (int i = 0; i < 5; ++i) {
    d.Frame(kRvAlice);
    Advance(10);
  }
  EXPECT_EQ(gRvSeen.size() - before, 5u);
  EXPECT_GE(log.Count("skip a frame ts 10 repeat 10"), 1);
}

TEST_F(RvFixture, StallsAndTheirKinds) {
  // A gap counts as a stall from 500 ms on. With flag 1 the camera's kind is 1 only if the width
  // is below 320 and the height below 240: 319x239 gives 1, while 320x239 and 319x240 give 0. Flag
  // 2 gives kind 2 on the camera and the screen device alike.
  struct Case {
    int src;
    int flag;
    int w, h;
    int gap;
    int kind;  // -1: no stall
  } cases[] = {
      {1, 1, 64, 48, 499, -1}, {1, 1, 319, 239, 500, 1}, {1, 1, 320, 239, 500, 0},
      {1, 1, 319, 240, 500, 0}, {2, 2, 640, 480, 600, 2}, {1, 2, 640, 480, 700, 2},
  };
  for (const Case& c : cases) {
    // The doubles live as long as the fixture, so stalls and totals of the previous row have to go
    // before the next one is counted.
    n.report->stalls.clear();
    n.stats->data = {};
    RvDevice d(c.src);
    d.Add(kRvAlice);
    d.Frame(kRvAlice, c.w, c.h, 0, c.flag);
    Advance(c.gap);
    d.Frame(kRvAlice, c.w, c.h, 0, c.flag);
    if (c.kind < 0) {
      EXPECT_TRUE(n.report->stalls.empty()) << c.gap;
      // A gap of 499 ms is no stall but is still a gap between two frames, so the gap counter
      // takes it.
      EXPECT_EQ(n.stats->data.cameraGaps.total, 1u);
      continue;
    }
    ASSERT_EQ(n.report->stalls.size(), 1u) << c.w << "x" << c.h;
    EXPECT_EQ(n.report->stalls[0].kind, c.kind) << c.w << "x" << c.h;
    EXPECT_EQ(n.report->stalls[0].ms, c.gap);
    EXPECT_EQ(n.report->stalls[0].tinyId, kRvAlice);
    // The stall time is summed by device and not by kind: the last row is a kind 2 stall, yet its
    // 700 ms go to the camera's sum.
    EXPECT_EQ(c.src == 1 ? n.stats->data.cameraStallMs : n.stats->data.subStallMs, c.gap);
  }
}

TEST_F(RvFixture, FirstFrameDelaysAndFrameValuesByStreamKind) {
  const std::int64_t now = TestMainThread::get().clock().wallMs();
  // Each entry holds a start time until a frame arrives. Entry 0 is matched to alice. Entry 1 is
  // the overall one, which her frame also settles although its identifier is different. The delays
  // are 300 and 400 ms.
  n.stats->data.firstFrames[0] = {"alice", now - 300, 1};
  n.stats->data.firstFrames[1] = {"anyone", now - 400, 9};
  RvDevice d(1);
  d.Add(kRvAlice);
  d.Frame(kRvAlice);
  EXPECT_EQ(n.stats->data.memberFirstFrameDelay, 300);
  EXPECT_EQ(n.stats->data.overallFirstFrameDelay, 400);
  EXPECT_EQ(n.stats->data.frameValues[2][kRvAlice], 42);
  d.Frame(kRvAlice);  // a delay is taken once
  EXPECT_EQ(n.stats->data.firstFrames[0].value, 300);

  RvDevice screen(2);  // the sub streams record under kind 7 and leave the overall delay alone
  // Puts a start time back into the overall entry. If the screen frame measured against it, the
  // value would turn into 100 instead of staying as set here.
  n.stats->data.firstFrames[1].value = now - 100;
  screen.Add(kRvAlice);
  screen.Frame(kRvAlice);
  EXPECT_EQ(n.stats->data.frameValues[7][kRvAlice], 42);
  EXPECT_EQ(n.stats->data.firstFrames[1].value, now - 100);
}

// The engine's statistics port sets what the devices measure against: a stay starts with no
// waits and no gaps (counted over the report's bounds); the first-receive start and the first
// view become the waits by push and by view request; a member record cleared by the views
// stops counting its gaps; the stay's report carries the waits and the raw gap counters.
TEST_F(RvFixture, TheStatisticsPortDrivesTheRenderMeasuresAndTheReportCarriesThem) {
  using morvane::av::tagQualityStatRecord;
  morvane::av::RegisterAVQualityServices();
  auto port = platform::ComponentRegistry::instance().get<morvane::av::AVQualityStatistics>(
      morvane::av::kAVQualityStatisticsName);
  ASSERT_NE(port, nullptr);
  // Stale values are planted first, so that the zeros after InitAppInfo prove a reset and not just
  // untouched defaults.
  n.stats->data.memberFirstFrameDelay = 77;  // a previous stay's
  n.stats->data.cameraGaps.counts[2] = 5;
  n.stats->data.cameraGaps.total = 5;
  port->InitAppInfo("app", "self", 1, 2);
  EXPECT_EQ(n.stats->data.memberFirstFrameDelay, 0);
  EXPECT_EQ(n.stats->data.cameraGaps.total, 0u);
  EXPECT_EQ(n.stats->data.cameraGaps.counts[2], 0u);
  EXPECT_EQ(std::vector<std::uint32_t>(n.stats->data.subGaps.bounds,
                                       n.stats->data.subGaps.bounds + 7),
            (std::vector<std::uint32_t>{100, 150, 200, 300, 400, 500, 1000}));

  auto wall = [] { return TestMainThread::get().clock().wallMs(); };
  // With T as the receive start, the view request comes at T+100 and the first frame at T+350. The
  // overall wait is therefore 350 ms and alice's own wait 250 ms.
  port->SetFirstRecvStartTime(static_cast<std::uint64_t>(wall()));
  Advance(100);
  port->SetFirstView(1, "alice", static_cast<std::uint64_t>(wall()));
  Advance(250);
  RvDevice d(1);
  d.Add(kRvAlice);
  d.Frame(kRvAlice);
  EXPECT_EQ(n.stats->data.overallFirstFrameDelay, 350);
  EXPECT_EQ(n.stats->data.memberFirstFrameDelay, 250);
  Advance(120);  // over the first bound (100), within the second (150)
  d.Frame(kRvAlice);
  EXPECT_EQ(n.stats->data.cameraGaps.counts[1], 1u);

  // The views see the device's entry, and what they clear the device honours.
  std::vector<morvane::av::AVQualityViewRecord> seen;
  // The records are copied before they are zeroed, so the checks below see what the device had
  // written: the time of its last frame and the request mark.
  port->ModifyViewRecords([&](std::vector<morvane::av::AVQualityViewRecord>& records) {
    seen = records;
    for (auto& r : records) {
      r.value = 0;
      r.requested = 0;
    }
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].identifier, "alice");
  EXPECT_EQ(seen[0].kind, 1u);
  EXPECT_EQ(seen[0].value, wall());
  EXPECT_EQ(seen[0].requested, 1u);
  // A gap of 700 ms would otherwise be both a counted gap and a stall. With the last frame time
  // cleared there is nothing to measure from, so the total stays at the one gap of 120 ms.
  Advance(700);
  d.Frame(kRvAlice);
  EXPECT_EQ(n.stats->data.cameraGaps.total, 1u);
  EXPECT_TRUE(n.report->stalls.empty());

  port->Report();
  morvane::av::AVGQualityStatistics* stats = nullptr;
  ASSERT_TRUE(morvane::av::AVGQualityStatistics::GetInstance(&stats));
  const tagQualityStatRecord r = stats->GetRecordForTesting();
  stats->Release();
  EXPECT_EQ(r.connect.u32[tagQualityStatRecord::kConnFirstVFWaitByAutoPush], 350u);
  EXPECT_EQ(r.connect.u32[tagQualityStatRecord::kConnFirstVFWaitByReqView], 250u);
  EXPECT_EQ(r.video.CameraVFRenderInteval.count[1], 1u);
  EXPECT_EQ(r.video.CameraVFRenderInteval.total, 1u);
  EXPECT_EQ(r.video.SubVFRenderInteval.total, 0u);
}

TEST_F(RvFixture, ARemovedAndReAddedMemberDoesNotCountThePause) {
  RvDevice d(1);
  d.Add(kRvAlice);
  d.Frame(kRvAlice);
  d.Remove(kRvAlice);
  // 2000 ms is far above the 500 ms stall limit. Removing the member must drop its last frame
  // time, otherwise the first frame after the re-add would report the pause as a stall.
  Advance(2000);
  d.Add(kRvAlice);
  d.Frame(kRvAlice);
  EXPECT_TRUE(n.report->stalls.empty());
  EXPECT_EQ(n.stats->data.cameraGaps.total, 0u);
}

TEST_F(RvFixture, DisabledDeviceDropsAndResumes) {
  RvDevice d(1);
  d.Add(kRvAlice);
  EXPECT_EQ(d.Enable(false), 0);
  d.Frame(kRvAlice);
  EXPECT_EQ(log.Count("ERROR. DoRender failed. is_enable_ == false."), 1);
  EXPECT_TRUE(gRvSeen.empty());
  EXPECT_EQ(d.Enable(true), 0);
  // No second Add is needed: switching the device off drops frames but keeps the member in the
  // render set.
  d.Frame(kRvAlice);
  EXPECT_EQ(gRvSeen.size(), 1u);
}

TEST_F(RvFixture, APostedFrameOfARemovedMemberIsNeverReadFromAFreedBuffer) {
  for (int src : {1, 2, 3}) {
    gRvSeen.clear();
    RvDevice d(src);
    d.Add(kRvAlice);
    d.FrameFromDecoder(kRvAlice);
    // The posted task still refers to the old buffer. It has to notice that this buffer is no
    // longer the member's, even though a member with the same id is present again when it runs.
    d.Remove(kRvAlice);  // the posted frame's buffer leaves the render set
    d.Add(kRvAlice);     // a new buffer for the same member
    Drain();
    EXPECT_TRUE(gRvSeen.empty()) << src;
    d.FrameFromDecoder(kRvAlice, 1);  // the new buffer is free
    d.Remove(kRvAlice);
    Drain();
    EXPECT_TRUE(gRvSeen.empty()) << src;
    d.Add(kRvAlice);
    d.FrameFromDecoder(kRvAlice, 2);
    Drain();
    // Patterns 0 and 1 belonged to removed buffers. Only pattern 2 may show up, which proves the
    // single delivery is the latest frame and not a late one.
    ASSERT_EQ(gRvSeen.size(), 1u) << src;
    EXPECT_EQ(gRvSeen[0].bytes, lantrel_test::MakePatternFrame(64, 48, 2));
  }
}

// Whatever becomes of a hand-in (delivered, refused for its data, dropped with its member), the
// member's buffer is free for the next frame; the frame observer sees every hand-in and every
// delivery.
TEST_F(RvFixture, EveryHandInFreesTheBufferForTheNextFrame) {
  struct Events {
    int handedIn = 0;
    int delivered = 0;
  };
  // The observer is static and not tied to one device, so it shares ownership of the counts. Plain
  // ints are enough because every decode thread is joined before the main thread goes on.
  auto events = std::make_shared<Events>();
  AVRemoteVideoDeviceImpl::SetFrameObserverForTesting(
      [events](const morvane::av::AVRemoteFrameEvent& e) {
        ++(e.delivered ? events->delivered : events->handedIn);
      });
  struct Case {
    const char* name;
    std::function<void(RvDevice&)> meanwhile;  // between a frame's hand-in and the drain
  } cases[] = {
      {"delivered", [](RvDevice&) {}},
      {"no data",
       [](RvDevice& d) {
         // Drains first so that the buffer is free. Otherwise the empty hand-in would be turned
         // away as occupied and its data would never be looked at.
         TestMainThread::get().drain();
         std::thread([&] {
           d.Render()->DoRender(kRvAlice, 1, nullptr, 0, 64, 48, 0, 2, 0, 42);
         }).join();
       }},
      {"member removed and added again",
       [](RvDevice& d) {
         d.Remove(kRvAlice);
         d.Add(kRvAlice);
       }},
      {"device off and on", [](RvDevice& d) {
         d.Enable(false);
         d.Enable(true);
       }},
  };
  for (const Case& c : cases) {
    gRvSeen.clear();
    RvDevice d(1);
    d.Add(kRvAlice);
    d.FrameFromDecoder(kRvAlice, 1);
    c.meanwhile(d);
    Drain();
    Advance(100);  // past the start skip
    d.FrameFromDecoder(kRvAlice, 2);
    Drain();
    ASSERT_FALSE(gRvSeen.empty()) << c.name;
    EXPECT_EQ(gRvSeen.back().bytes, lantrel_test::MakePatternFrame(64, 48, 2)) << c.name;
  }
  // Four cases hand in two frames with data each, which makes 8. One is lost with the removed
  // member, leaving 7, so the frame posted before the device went off and on is still delivered.
  EXPECT_EQ(events->handedIn, 8);  // a frame without data is not one
  EXPECT_EQ(events->delivered, 7);  // the frame of a re-added member is nobody's
  // Clears the static observer, which would otherwise stay installed for later cases.
  AVRemoteVideoDeviceImpl::SetFrameObserverForTesting(nullptr);
}

// Observers replaced on the main thread while a decoder thread hands frames in: each call
// reaches a whole observer, and the last one installed sees the next hand-in.
TEST_F(RvFixture, TheFrameObserverIsReplacedWhileADecoderHandsFramesIn) {
  RvDevice d(1);
  d.Add(kRvAlice);
  auto seen = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> done{false};
  std::thread decoder([&] {
    // The main loop is not drained while this runs, so the first posted frame keeps the buffer and
    // later ones are dropped as occupied. How many calls reach an observer depends on timing,
    // which is why that count is not checked.
    for (int i = 0; i < 100; ++i) d.Frame(kRvAlice, 64, 48, i);
    done = true;
  });
  // Swaps for as long as the decoder hands in, so that the two overlap.
  for (int i = 0; !done.load(); ++i) {
    if (i % 3 == 2) {
      AVRemoteVideoDeviceImpl::SetFrameObserverForTesting(nullptr);
    } else {
      AVRemoteVideoDeviceImpl::SetFrameObserverForTesting(
          [seen](const morvane::av::AVRemoteFrameEvent&) { seen->fetch_add(1); });
    }
  }
  decoder.join();
  Drain();
  auto last = std::make_shared<std::atomic<int>>(0);
  AVRemoteVideoDeviceImpl::SetFrameObserverForTesting(
      [last](const morvane::av::AVRemoteFrameEvent& e) {
        // The same frame is reported at hand-in and again at delivery. Counting only the hand-in
        // makes the expected number 1 and not 2.
        if (!e.delivered) last->fetch_add(1);
      });
  Advance(100);  // past the start skip
  d.FrameFromDecoder(kRvAlice, 1);
  Drain();
  EXPECT_EQ(last->load(), 1);
  AVRemoteVideoDeviceImpl::SetFrameObserverForTesting(nullptr);
}

TEST_F(RvFixture, ScreenFirstFrameAndTheTenSecondLines) {
  RvDevice screen(2);
  screen.Add(kRvAlice);
  screen.Frame(kRvAlice);
  screen.Frame(kRvAlice);
  EXPECT_EQ(log.Count("AVRENDER first screen frame"), 1);
  EXPECT_EQ(log.Count("AVRENDER AVRemoteScreenVideoDeviceImpl DoRender"), 1);

  RvDevice camera(1);
  camera.Add(kRvAlice);
  camera.Frame(kRvAlice);
  Advance(5000);
  camera.Frame(kRvAlice);
  Advance(5000);
  camera.Frame(kRvAlice);
  // The screen's frame count of 3 is its two early frames plus this one at 10 s, which triggers
  // the line. The camera's 3 are its frames at 0, 5 and 10 s.
  screen.Frame(kRvAlice);
  EXPECT_EQ(log.Count("AVRENDER in 10 secs. remote video. id = alice, tiny_id = 5, cnt = 3."), 1);
  EXPECT_EQ(log.Count("AVRENDER in 10 secs. remote screen video. frame_count = 3."), 1);
}

class RvNodeReport : public morvane::av::AVNodeReport {
 public:
  void SetAppVersion(const std::string&) override {}
  // Keeps a copy of every path handed over, so the size of the list shows whether a path was
  // reported more than once.
  void SetNodeInfo(const morvane::av::AVNodePathInfo& info) override { paths.push_back(info); }
  std::vector<morvane::av::AVNodePathInfo> paths;
};

TEST_F(RvFixture, TheFirstDeliveredFrameRecordsTheRenderNodeOnceAndReportsItsPath) {
  auto report = std::make_shared<RvNodeReport>();
  platform::ComponentRegistry::instance().put<morvane::av::AVNodeReport>(
      morvane::av::kAVNodeReportName, report);
  morvane::av::AVNodeRecordImpl* rec = nullptr;
  ASSERT_TRUE(morvane::av::AVNodeRecordImpl::GetInstance(&rec));
  // Records the earlier nodes of both paths by hand. What the devices add is the render node:
  // 20999 on path 20000 for the camera, 23006 on path 23000 for the sub streams.
  for (int node : {20000, 20200, 20300}) rec->RecordNodeInfo(20000, node, 0, 0);
  rec->RecordNodeInfo(23000, 23000, 0, 0);
  auto renderTime = [&](int path, int node) {
    morvane::av::NodePathInfo info;
    rec->GetNodePathInfo(&info, path);
    const morvane::av::NodeInfo* found = morvane::av::FindNode(info, node);
    // A node that was not recorded reads as time 0, so a non-zero result proves both that it
    // exists and that it has a time.
    return found != nullptr ? found->time : 0;
  };

  RvDevice camera(1);
  camera.Add(kRvAlice);
  camera.Frame(kRvAlice);
  Advance(100);
  camera.Frame(kRvAlice);
  EXPECT_EQ(gRvSeen.size(), 2u);
  EXPECT_NE(renderTime(20000, 20999), 0u);
  // Two frames were delivered but the path is reported once, because only the first delivery
  // records the render node.
  ASSERT_EQ(report->paths.size(), 1u);
  EXPECT_EQ(report->paths[0].path, 20000u);
  EXPECT_NE(report->paths[0].endMs, 0u);

  // The screen and media-file devices share the sub-stream path: its render node once, its
  // times logged once.
  RvDevice screen(2);
  screen.Add(kRvAlice);
  screen.Frame(kRvAlice);
  RvDevice media(3);
  media.Add(kRvAlice);
  media.Frame(kRvAlice);
  EXPECT_EQ(gRvSeen.size(), 4u);
  EXPECT_NE(renderTime(23000, 23006), 0u);
  EXPECT_EQ(log.Count("=W=, Destroy 1 path_info_sub_video_  start= "), 1);
  ASSERT_EQ(report->paths.size(), 2u);
  EXPECT_EQ(report->paths[1].path, 23000u);
  rec->Release();
  // The registry is process-wide and would keep this report in use after the case ends.
  platform::ComponentRegistry::instance().remove(morvane::av::kAVNodeReportName);
}

}  // namespace
