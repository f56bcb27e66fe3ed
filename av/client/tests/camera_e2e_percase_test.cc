// The camera's road end to end: a synthetic 640 × 480 camera opened through the video control,
// its pictures through the camera device's beauty stages (the product's filters, registered as
// start-up does) and the pre-process hook to the room's frame submission, which hands them to a
// real media engine; its packets cross the loopback media relay to a second engine, whose decoded
// pictures are rendered through the context's remote camera device and previewed on the main
// loop. With a beauty level above 0 every submitted picture (but those the camera took before
// the level was set) is the camera's picture through the tone filter's CPU reference, byte for
// byte, and differs from the camera's; at level 0 it is the camera's, byte for byte. Every
// decoded picture is compared with the same reference picture of its capture time; the local
// preview is shown on the main loop, one picture in flight at a time.
//
// One manual clock paces the camera, the main loop and the sending engine's packet timer: the
// test steps it 10 ms at a time, each step once the packet timer waits and the camera's queue
// has run what fell due, so no picture's capture time moves under it. One process per case.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/VideoCtrl/CVideoEncSession.h"
#include "MediaEngine/pretreatment/SkinBeauty.h"
#include "MediaEngine/tests/support/MainStreamParam.h"
#include "MediaEngine/tests/support/RecordingMediaSinks.h"
#include "MediaEngine/tests/support/VideoPattern.h"
#include "av/client/AVCallbackSafe.h"
#include "av/client/AVCameraDeviceMAC.h"
#include "av/client/AVStartup.h"
#include "av/client/AVVideoCtrlImpl.h"
#include "av/client/tests/support/RoomFixture.h"
#include "av/engine/Include/IAVVideoRender.h"
#include "platform/ComponentRegistry.h"
#include "platform/video/CaptureBackend.h"
#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/media/MediaRelay.h"

namespace {

using avclient_test::RoomFixture;
using morvane::av::VideoFrame;

constexpr int kCeW = 640;
constexpr int kCeH = 480;
constexpr std::uint64_t kCeSender = 7;

bool CeWait(const std::function<bool()>& done, int ms = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The synthetic camera, noting the capture time of each picture it hands over (frame k is the
// k-th since the start).
class CeCamera : public platform::video::CaptureBackend {
 public:
  CeCamera() : inner_(std::make_shared<platform::video::SyntheticCaptureBackend>(1)) {}
  std::vector<platform::video::CaptureDeviceInfo> devices() override { return inner_->devices(); }
  bool start(int index, int width, int height, int fps, FrameHandler handler) override {
    {
      std::lock_guard<std::mutex> g(mu);
      next = 0;
    }
    return inner_->start(index, width, height, fps, [this, handler](const auto& frame) {
      {
        std::lock_guard<std::mutex> g(mu);
        frameAt[platform::Clock::process().nowMs()] = next++;
      }
      handler(frame);
    });
  }
  void stop() override { inner_->stop(); }
  bool isRunning() override { return inner_->isRunning(); }
  void setRate(int fps) override { inner_->setRate(fps); }
  void setSize(int width, int height) override { inner_->setSize(width, height); }
  platform::SerialQueue& queue() override { return inner_->queue(); }
  int rate() { return inner_->rateForTesting(); }

  std::mutex mu;
  std::map<std::int64_t, std::int64_t> frameAt;  // capture ms -> frame index; mu
  std::int64_t next = 0;                         // mu

 private:
  std::shared_ptr<platform::video::SyntheticCaptureBackend> inner_;
};

// The second engine's room side: each decoded picture is kept with its time stamp and rendered
// through the context's remote camera device as member 11.
class CeReceiver : public lantrel_test::RecordingMediaSink {
 public:
  struct Picture {
    std::uint32_t timeStamp;
    std::vector<std::uint8_t> i420;
  };
  int OnMERecvVideoFrame(std::uint32_t, std::int32_t, const std::uint8_t* data, std::uint32_t width,
                         std::uint32_t height, std::uint32_t, std::uint32_t timeStamp,
                         std::uint32_t) override {
    std::vector<std::uint8_t> bytes(data, data + width * height * 3 / 2);
    {
      std::lock_guard<std::mutex> g(mu);
      pictures.push_back({timeStamp, bytes});
      sizes.emplace_back(width, height);
    }
    if (morvane::av::IAVVideoRender* target = render.load()) {
      morvane::av::tag_bi_buf frame;
      frame.m_pData = bytes.data();
      frame.m_uLength = static_cast<std::uint32_t>(bytes.size());
      target->Render(11, 1, &frame, {width, height, 2}, 0, 2, 1, timeStamp);
      frame.m_pData = nullptr;  // the bytes stay ours
      frame.m_uLength = 0;
    }
    return 1;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return pictures.size();
  }
  std::atomic<morvane::av::IAVVideoRender*> render{nullptr};
  std::vector<Picture> pictures;                               // mu
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;  // mu
};

// The sending engine's packets leave as datagrams to the relay.
class CeSender : public lantrel_test::RecordingMediaSink {
 public:
  CeSender(peer::UdpEndpoint* socket, peer::UdpAddress relay) : socket_(socket), relay_(relay) {}
  int OnMESendData(const std::uint8_t* packet, std::uint32_t length, std::uint32_t,
                   std::uint32_t) override {
    const auto seq = static_cast<std::uint16_t>(next_.fetch_add(1));
    return socket_->sendTo(relay_, peer::WrapMediaPacket({0, kCeSender, seq}, packet, length)) ? 1
                                                                                               : 0;
  }

 private:
  peer::UdpEndpoint* socket_;
  peer::UdpAddress relay_;
  std::atomic<std::uint32_t> next_{1};
};

// The camera's own picture k as the beauty stages must leave it (luma only; they never touch
// chroma): with a beauty level above 0 the tone filter's brightening curve of level 0, computed
// from the filter's table, else the picture unchanged.
std::vector<std::uint8_t> CeExpectedLuma(std::int64_t k, bool beauty) {
  platform::video::PixelBuffer source(kCeW, kCeH, platform::video::PixelFormat::kNV12);
  platform::video::DrawSyntheticCameraFrame(0, k, source);
  std::vector<std::uint8_t> luma(static_cast<std::size_t>(kCeW) * kCeH);
  for (int y = 0; y < kCeH; ++y) {
    std::memcpy(&luma[static_cast<std::size_t>(y) * kCeW], source.plane(0) + y * source.pitch(0),
                kCeW);
  }
  if (beauty) {
    for (std::uint8_t& v : luma) v = skinbeauty::Brighten(0, v);
  }
  return luma;
}

class CeDone : public morvane::av::AVEnableCallbackSafe {
 public:
  void OnComplete(bool enable, std::int32_t result, const std::string&) override {
    calls.push_back(std::string(enable ? "on " : "off ") + std::to_string(result));
  }
  std::vector<std::string> calls;
};

struct CePreview {
  std::string identifier;
  std::vector<std::uint8_t> bytes;
  bool onMain;
};

// The beauty level the application sets once the camera is on.
class CameraE2e : public RoomFixture, public ::testing::WithParamInterface<float> {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("camera_e2e_" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    InstallDoubles();
    // The SDK's start-up fills every place the doubles leave empty with the product's class:
    // the beauty filters the camera's pictures go through among them.
    morvane::av::registerAVStartup();
    engine_.parts->makeVideoCtrl = [] { return morvane::av::AVVideoCtrlImpl::Create(); };
    camera_ = std::make_shared<CeCamera>();
    morvane::av::AVCameraDeviceMAC::SetBackendForTesting(camera_);
    ASSERT_TRUE(StartWithRealVideoDevices());
  }
  void TearDown() override {
    RoomFixture::TearDown();
    morvane::av::AVCameraDeviceMAC::SetBackendForTesting(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  std::filesystem::path home_;
  std::shared_ptr<CeCamera> camera_;
};

TEST_P(CameraE2e, TheCamerasPicturesArePreviewedAtTheOtherEngine) {
  const bool beauty = GetParam() > 0;
  // The two media engines and the relay between them.
  morvane::av::IMultiMediaEngine* a = nullptr;
  morvane::av::IMultiMediaEngine* b = nullptr;
  ASSERT_TRUE(::CreateMultiMediaEngine(u"", &a, 0, false, false, 0));
  ASSERT_TRUE(::CreateMultiMediaEngine(u"", &b, 0, false, false, 0));
  auto* sender = static_cast<CMultiMediaEngine*>(a);
  auto* receiver = static_cast<CMultiMediaEngine*>(b);
  peer::MediaRelay relay;
  peer::UdpEndpoint socketA;
  peer::UdpEndpoint socketB([&](peer::UdpEndpoint&, const peer::Datagram& d) {
    peer::MediaEnvelope e;
    std::string packet;
    if (!peer::UnwrapMediaPacket(d.data, &e, &packet)) return;
    const auto* p = reinterpret_cast<const std::uint8_t*>(packet.data());
    receiver->UpdateRecvStatistics(e.sender, e.sequence, p);
    receiver->ReceiveNetData(e.videoIndex, e.sender, e.sequence, p,
                             static_cast<std::uint32_t>(packet.size()), nullptr);
  });
  ASSERT_TRUE(socketA.ok() && socketB.ok());
  ASSERT_TRUE(socketB.sendTo(relay.address(), "hello"));
  ASSERT_TRUE(CeWait([&] { return relay.counts().malformed == 1; }));
  CeSender toRelay(&socketA, relay.address());
  CeReceiver atB;
  sender->SetSink(&toRelay);
  receiver->SetSink(&atB);
  ASSERT_TRUE(receiver->StartStream(2, nullptr));
  receiver->SetUdtSwitch(1);
  ASSERT_TRUE(sender->StartStream(1, nullptr));
  const morvane::av::MEVideoParam param = lantrel_test::MainStreamParam(kCeW, kCeH, 15, 1500);
  ASSERT_TRUE(sender->SetVidParam(param));

  // The room's frame submission feeds the sending engine.
  std::atomic<int> forwarded{0};
  struct Submitted {
    std::uint32_t timeStamp;
    std::vector<std::uint8_t> luma;
  };
  std::mutex submittedMu;
  std::vector<Submitted> submitted;  // submittedMu
  engine_.sessions->last->video->forwardEncode = [&](const morvane::av::AVGEncodeFrame& f) {
    ++forwarded;
    if (f.width == kCeW && f.height == kCeH && f.dataSize >= std::uint32_t{kCeW * kCeH}) {
      std::lock_guard<std::mutex> g(submittedMu);
      submitted.push_back({f.timeStamp, std::vector<std::uint8_t>(f.data, f.data + kCeW * kCeH)});
    }
    return sender->SendFrameToEnc(nullptr, 0, 0, f.data, f.width, f.height, 0, f.timeStamp);
  };
  morvane::av::AVCoreRemoteVideoDevice* handle =
      ctx_->AcquireRemoteVideoDevice(morvane::av::kAVRemoteVideoDevice);
  ASSERT_NE(handle, nullptr);
  atB.render.store(dynamic_cast<morvane::av::IAVVideoRender*>(handle));
  ASSERT_NE(atB.render.load(), nullptr);

  auto* ctrl = dynamic_cast<morvane::av::AVVideoCtrlImpl*>(ctx_->GetVideoCtrl());
  ASSERT_NE(ctrl, nullptr);
  std::atomic<int> preProcessed{0};
  std::vector<CePreview> local, remote;  // main loop
  ctrl->SetLocalVideoPreProcessCallback([&](VideoFrame*) { ++preProcessed; });
  ctrl->SetLocalVideoPreviewCallback([&](VideoFrame* f) {
    local.push_back({f->identifier, {}, morvane::av::IsOnMainThread()});
  });
  ctrl->SetRemoteVideoPreviewCallback([&](VideoFrame* f) {
    remote.push_back({f->identifier, std::vector<std::uint8_t>(f->data, f->data + f->data_size),
                      morvane::av::IsOnMainThread()});
  });
  auto* done = new CeDone;
  ASSERT_EQ(ctrl->EnableCamera(0, true, done, true), 0);
  Settle();
  ASSERT_EQ(done->calls, std::vector<std::string>{"on 0"});
  done->Release();
  if (morvane::av::AVCameraDeviceMAC* mac = morvane::av::AVCameraDeviceMAC::GetInstance()) {
    mac->ChangeFps(15);
  }
  EXPECT_EQ(camera_->rate(), 15);
  EXPECT_TRUE(ctrl->InputBeautyParam(GetParam()));
  // What the start and the rate change put on the camera's queue runs before the clock moves.
  camera_->queue().postAndWait([] {});
  // The level needs an open camera, whose start takes a picture at once: the pictures taken
  // before the level was set may go without it, every later one goes through it.
  std::int64_t levelFrom = 0;
  {
    std::lock_guard<std::mutex> g(camera_->mu);
    levelFrom = camera_->next;
  }

  // Step the shared clock until the other side has shown enough pictures.
  for (int step = 0; step < 1500 && remote.size() < 20; ++step) {
    if (CVideoEncSession* s = sender->EncodeSessionForTesting()) {
      CeWait([&] { return s->TimerWaitingForTesting(); }, 200);
    }
    main_->clock().advanceMs(10);
    camera_->queue().postAndWait([] {});
    // The relay and the receiver run on real sockets and threads: a moment for them (no
    // outcome depends on its length).
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    main_->drain();
  }
  // While the main loop is kept waiting, one local preview stays in flight: the pictures after
  // it are still encoded but not previewed.
  const std::size_t shown = local.size();
  const int sentBefore = forwarded.load();
  for (int i = 0; i < 5; ++i) {
    main_->clock().advanceMs(70);
    camera_->queue().postAndWait([] {});
  }
  EXPECT_GE(forwarded.load(), sentBefore + 4);
  main_->drain();
  EXPECT_EQ(local.size(), shown + 1);

  atB.render.store(nullptr);
  sender->Release();  // no more packets
  socketB.stop();     // no more calls into the receiver
  receiver->Release();
  handle->Release();
  Settle();

  EXPECT_GT(forwarded.load(), 20) << engine_.sessions->last->video->sentFrames.load() << " sent, "
                                  << preProcessed.load() << " pre-processed";
  EXPECT_GT(preProcessed.load(), 20);
  ASSERT_FALSE(local.empty());
  for (const CePreview& p : local) EXPECT_TRUE(p.onMain);
  ASSERT_GE(remote.size(), 20u);

  // Every picture the room's frame submission received is, byte for byte, the camera's picture
  // of its capture time through the beauty stages' CPU reference.
  std::lock_guard<std::mutex> g(atB.mu);
  std::lock_guard<std::mutex> c(camera_->mu);
  {
    std::lock_guard<std::mutex> s(submittedMu);
    ASSERT_GT(submitted.size(), 20u);
    for (const Submitted& f : submitted) {
      const auto at = camera_->frameAt.find(f.timeStamp);
      ASSERT_NE(at, camera_->frameAt.end()) << "time stamp " << f.timeStamp;
      if (at->second < levelFrom && f.luma == CeExpectedLuma(at->second, false)) continue;
      ASSERT_EQ(f.luma, CeExpectedLuma(at->second, beauty)) << "frame " << at->second;
      if (beauty) EXPECT_NE(f.luma, CeExpectedLuma(at->second, false)) << "frame " << at->second;
    }
  }
  // Every decoded picture against the same reference picture of its capture time.
  ASSERT_GE(atB.pictures.size(), remote.size());
  for (std::size_t i = 0; i < atB.pictures.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& picture = atB.pictures[i];
    ASSERT_EQ(atB.sizes[i], std::make_pair(std::uint32_t{kCeW}, std::uint32_t{kCeH}));
    const auto at = camera_->frameAt.find(picture.timeStamp);
    ASSERT_NE(at, camera_->frameAt.end())
        << "time stamp " << picture.timeStamp << ", first capture "
        << (camera_->frameAt.empty() ? 0 : camera_->frameAt.begin()->first) << " of "
        << camera_->frameAt.size();
    auto psnrAgainst = [&](std::int64_t k) {
      auto against = [&](bool withLevel) {
        const std::vector<std::uint8_t> expected = CeExpectedLuma(k, withLevel);
        return lantrel_test::LumaPsnr(picture.i420.data(), expected.data(), kCeW, kCeH, kCeW, kCeW);
      };
      return k < levelFrom ? std::max(against(beauty), against(false)) : against(beauty);
    };
    const double own = psnrAgainst(at->second);
    EXPECT_GE(own, 30.0);
    // The time stamp picks the one picture: the next one matches worse.
    EXPECT_GT(own, psnrAgainst(at->second + 1));
  }
  // The previews are decoded pictures, shown on the main loop as member "A"'s camera.
  for (const CePreview& p : remote) {
    EXPECT_TRUE(p.onMain);
    EXPECT_EQ(p.identifier, "A");
    bool found = false;
    for (const auto& picture : atB.pictures) found = found || picture.i420 == p.bytes;
    EXPECT_TRUE(found);
  }
}

INSTANTIATE_TEST_SUITE_P(BeautyLevel, CameraE2e, ::testing::Values(5.0f, 0.0f),
                         [](const ::testing::TestParamInfo<float>& info) {
                           return info.param > 0 ? std::string("Five") : std::string("Zero");
                         });

}  // namespace
