// The real video device manager behind the real context: the room entry makes it and hands its
// camera render device to the video logic, the room's endpoint events add and remove members
// through the same handle, a frame rendered through it on a decode thread reaches the preview on
// the main loop, the sub-stream devices register with the video logic, and a device's completion
// finds the manager through the context.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/tests/support/VideoPattern.h"
#include "av/client/AVDeviceImpl.h"
#include "av/client/AVCallbackSafe.h"
#include "av/client/AVCameraDeviceMAC.h"
#include "av/client/AVDeviceServices.h"
#include "av/client/AVVideoCtrlImpl.h"
#include "av/client/AVVideoDeviceMgrImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/tests/support/RoomFixture.h"
#include "av/engine/Include/IAVVideoRender.h"
#include "platform/ComponentRegistry.h"
#include "platform/video/CaptureBackend.h"

namespace {

using avclient_test::RoomFixture;
using morvane::av::AVCoreDeviceMgr;
using morvane::av::AVCoreRemoteVideoDevice;
using morvane::av::AVGUserInfo;
using morvane::av::VideoFrame;

// The fixture's audio manager and camera, the real video manager.
struct DwSeen {
  std::string identifier;
  int srcType;
  std::vector<std::uint8_t> bytes;
  bool onMain;
};
std::vector<DwSeen> gDwSeen;
void DwPreview(VideoFrame* f, void*) {
  gDwSeen.push_back({f->identifier, f->desc.src_type,
                     std::vector<std::uint8_t>(f->data, f->data + f->data_size),
                     morvane::av::IsOnMainThread()});
}

struct DwOperation {
  std::int32_t oper;
  std::string id;
  std::int32_t code;
};
std::vector<DwOperation> gDwOperations;
void DwOnOperation(morvane::av::AVDeviceMgr*, std::int32_t oper, const std::string& id,
                   std::int32_t code, void*) {
  gDwOperations.push_back({oper, id, code});
}

class DeviceWiring : public RoomFixture {
 protected:
  void SetUp() override {
    gDwSeen.clear();
    gDwOperations.clear();
    InstallDoubles();
    // The real video control and one synthetic camera (paced on the test's clock).
    engine_.parts->makeVideoCtrl = [] { return morvane::av::AVVideoCtrlImpl::Create(); };
    camera_ = std::make_shared<platform::video::SyntheticCaptureBackend>(1);
    morvane::av::AVCameraDeviceMAC::SetBackendForTesting(camera_);
    ASSERT_TRUE(StartWithRealVideoDevices());
  }

  void TearDown() override {
    RoomFixture::TearDown();
    morvane::av::AVCameraDeviceMAC::SetBackendForTesting(nullptr);
  }

  std::shared_ptr<platform::video::SyntheticCaptureBackend> camera_;

  // The manager the context keeps (borrowed while the room lasts).
  morvane::av::AVVideoDeviceMgrImpl* Mgr() {
    AVCoreDeviceMgr* mgr = ctx_->AcquireVideoDeviceMgr();
    auto* core = dynamic_cast<morvane::av::AVVideoDeviceMgrCore*>(mgr);
    mgr->Release();
    return core != nullptr ? core->Impl() : nullptr;
  }

  // One 64 × 48 pattern frame rendered through `target` on a decode thread of its own.
  static void RenderOnDecoder(morvane::av::IAVVideoRender* target, std::uint32_t sourceType,
                              int index) {
    std::thread([&] {
      std::vector<std::uint8_t> pixels = lantrel_test::MakePatternFrame(64, 48, index);
      morvane::av::tag_bi_buf frame;
      frame.m_pData = pixels.data();
      frame.m_uLength = static_cast<std::uint32_t>(pixels.size());
      target->Render(11, sourceType, &frame, {64, 48, 2}, 0, sourceType == 1 ? 2 : 7, 1, 42);
      frame.m_pData = nullptr;  // the pixels stay the caller's
      frame.m_uLength = 0;
    }).join();
  }
};

TEST_F(DeviceWiring, TheCameraRenderDeviceRendersTheMembersTheRoomEventsAdd) {
  ASSERT_NE(Mgr(), nullptr);
  auto* preview = dynamic_cast<morvane::av::AVSupportVideoPreview*>(
      Mgr()->GetDeviceById("\\video\\remote_video"));
  ASSERT_NE(preview, nullptr);
  preview->SetPreviewCallback(&DwPreview, nullptr);

  // The video logic's render and the relays' device are one handle, a render of the engine's.
  AVCoreRemoteVideoDevice* handle = ctx_->AcquireRemoteVideoDevice(morvane::av::kAVRemoteVideoDevice);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(static_cast<morvane::av::AVObject*>(handle), engine_.sessions->last->video->render);
  auto* render = dynamic_cast<morvane::av::IAVVideoRender*>(handle);
  ASSERT_NE(render, nullptr);

  // The member's camera endpoint came with its join: rendered.
  RenderOnDecoder(render, 1, 4);
  Settle();
  ASSERT_EQ(gDwSeen.size(), 1u);
  EXPECT_EQ(gDwSeen[0].identifier, "A");
  EXPECT_EQ(gDwSeen[0].srcType, 1);
  EXPECT_EQ(gDwSeen[0].bytes, lantrel_test::MakePatternFrame(64, 48, 4));
  EXPECT_TRUE(gDwSeen[0].onMain);

  ctx_->OnEndpointsUpdateInfo(4, {"A"});
  RenderOnDecoder(render, 1, 5);
  Settle();
  EXPECT_EQ(gDwSeen.size(), 1u);

  ctx_->OnEndpointsUpdateInfo(3, {"A"});
  RenderOnDecoder(render, 1, 6);
  Settle();
  ASSERT_EQ(gDwSeen.size(), 2u);
  EXPECT_EQ(gDwSeen[1].bytes, lantrel_test::MakePatternFrame(64, 48, 6));
  handle->Release();

  // The exit takes the render back from the video logic (the camera device's end does too),
  // and the manager goes.
  engine_.log->Clear();
  ctx_->ExitRoom();
  Settle();
  const auto renders = engine_.log->Starting("video render");
  ASSERT_FALSE(renders.empty());
  for (const std::string& line : renders) EXPECT_EQ(line, "video render none");
  EXPECT_EQ(ctx_->AcquireVideoDeviceMgr(), nullptr);
}

TEST_F(DeviceWiring, SubStreamMembersRegisterWithTheVideoLogicAsEngineRenders) {
  engine_.log->Clear();
  ctx_->OnEndpointsUpdateInfo(7, {"A"});
  ctx_->OnEndpointsUpdateInfo(8, {"A"});
  EXPECT_EQ(engine_.log->Starting("video subrender"),
            (std::vector<std::string>{"video subrender 11 2 device", "video subrender 11 2 none"}));

  // A screen frame rendered through the device the logic was given reaches the preview.
  auto* screen = Mgr()->GetDeviceById("\\video\\remote_screen_video");
  ASSERT_NE(screen, nullptr);
  dynamic_cast<morvane::av::AVSupportVideoPreview*>(screen)->SetPreviewCallback(&DwPreview,
                                                                                nullptr);
  ctx_->OnEndpointsUpdateInfo(7, {"A"});
  RenderOnDecoder(dynamic_cast<morvane::av::IAVVideoRender*>(screen), 2, 1);
  Settle();
  ASSERT_EQ(gDwSeen.size(), 1u);
  EXPECT_EQ(gDwSeen[0].srcType, 2);
  EXPECT_EQ(gDwSeen[0].identifier, "A");
}

TEST_F(DeviceWiring, ADevicesCompletionFindsTheManagerThroughTheContext) {
  Mgr()->SetDeviceOperationCallback(&DwOnOperation, nullptr);
  auto* device = dynamic_cast<morvane::av::AVDeviceImpl*>(
      Mgr()->GetDeviceById("\\video\\remote_media_file_video"));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Enable(false), 0);
  Settle();
  ASSERT_EQ(gDwOperations.size(), 1u);
  EXPECT_EQ(gDwOperations[0].oper, 2);
  EXPECT_EQ(gDwOperations[0].id, "\\video\\remote_media_file_video");
  EXPECT_EQ(gDwOperations[0].code, 0);
}

class DwEnableDone : public morvane::av::AVEnableCallbackSafe {
 public:
  void OnComplete(bool enable, std::int32_t result, const std::string&) override {
    calls.push_back(std::string(enable ? "on " : "off ") + std::to_string(result));
  }
  std::vector<std::string> calls;
};

TEST_F(DeviceWiring, TheVideoControlOpensTheCameraAndItsFramesReachTheVideoLogic) {
  auto* ctrl = dynamic_cast<morvane::av::AVVideoCtrlImpl*>(ctx_->GetVideoCtrl());
  ASSERT_NE(ctrl, nullptr);
  EXPECT_EQ(ctrl->GetCameraNum(), 1);
  auto* done = new DwEnableDone;
  ASSERT_EQ(ctrl->EnableCamera(0, true, done, true), 0);
  Settle();
  EXPECT_EQ(done->calls, std::vector<std::string>{"on 0"});
  EXPECT_FALSE(ctrl->IsCameraBusyForTesting());
  EXPECT_TRUE(camera_->isRunning());

  // 640 × 480 pictures at 20 fps, through the camera device and the room, to the video logic.
  auto* video = engine_.sessions->last->video;
  for (int i = 0; i < 5; ++i) {
    main_->clock().advanceMs(50);
    camera_->queue().postAndWait([] {});
  }
  EXPECT_GE(video->sentFrames.load(), 5);
  EXPECT_EQ(video->sentWidth.load(), 640u);

  // An operation still in flight when the room goes: the next room's control starts free and
  // the caller gets its answer.
  auto* pending = new DwEnableDone;
  ASSERT_EQ(ctrl->EnableCamera(0, false, pending, false), 0);
  ctx_->ExitRoom();
  Settle();
  EXPECT_FALSE(camera_->isRunning());
  ASSERT_EQ(Enter(Param()), "enter 0");
  EXPECT_FALSE(ctrl->IsCameraBusyForTesting());
  EXPECT_EQ(pending->calls, std::vector<std::string>{"off 1201"});
  done->Release();
  pending->Release();
}

}  // namespace
