// The camera's frame road for one 1280 x 720 NV12 picture with padded-row layout: the camera
// control drops the padding and converts to I420, the camera device runs its beauty stages (the
// brightening pass of whatever filters are registered: none here) and makes the preview copy,
// which the main loop hands to the preview callback (the benchmark thread is the main thread,
// so the copy is delivered inside the call). The room is a stand-in that drops the frame.
// Anchor: libyuv's NV12ToI420 of the same picture plus one memcpy of the I420 frame (the floor).

#include <libyuv.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "av/client/AVCameraDeviceImpl.h"
#include "av/client/AVCameraDeviceMAC.h"
#include "av/client/AVDevicePorts.h"
#include "av/client/AVLocalVideoSources.h"
#include "av/client/AVVideoDeviceMgrImpl.h"
#include "avbase/common/AVMainThreadTaskSchedule.h"
#include "avbase/common/MainThreadTask.h"
#include "bench/AvclientBench.h"
#include "bench/BenchSupport.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"
#include "platform/MainLoop.h"
#include "platform/video/PixelBuffer.h"

namespace {

constexpr int kCfWidth = 1280;
constexpr int kCfHeight = 720;
constexpr std::size_t kCfI420 = kCfWidth * kCfHeight * 3 / 2;


class CfRoom : public morvane::av::AVDeviceRoom {
 public:
  void ChangeAVState(std::int32_t) override {}
  void ChangeAVSubState(std::int32_t) override {}
  morvane::av::AVEndpoint* GetEndpointByVideoSrcType(std::int32_t) override { return nullptr; }
  void SendFrameToEnc(morvane::av::VideoFrame*) override {}
};

// An entered room whose manager has the one camera.
class CfContext : public morvane::av::AVDeviceContext {
 public:
  bool IsInRoom() override { return true; }
  std::int32_t GetContextState() override { return 2; }
  std::int32_t GetRoomState() override { return 2; }
  std::string GetIdentifier() override { return "self"; }
  bool AcquireRoom(morvane::av::AVDeviceRoom** out) override {
    room.AddRef();
    *out = &room;
    return true;
  }
  bool GetVideoLogic(morvane::av::AVDeviceVideoLogic** out) override {
    *out = nullptr;
    return false;
  }
  bool GetRoomLogic(morvane::av::AVObject** out) override {
    *out = nullptr;
    return false;
  }
  morvane::av::AVVideoDeviceMgrImpl* GetVideoDeviceMgr() override { return mgr; }
  CfRoom room;
  morvane::av::AVVideoDeviceMgrImpl* mgr = nullptr;
};

class CfSources : public morvane::av::AVVideoSourceFactory {
 public:
  std::int32_t GetCameraCount() override { return 1; }
  morvane::av::AVDeviceImpl* CreateDevice(const std::string& type,
                                          const morvane::av::AVDevice::Info& info) override {
    return type == morvane::av::kDeviceTypeCamera ? morvane::av::AVCameraDeviceImpl::Create(info)
                                                  : nullptr;
  }
  morvane::av::AVVideoFrameCallback GetSendFrameCallback(const std::string&) override {
    return &morvane::av::SendFrameToEnc;
  }
};

int gCfPreviews = 0;
void CfPreview(morvane::av::VideoFrame*, void*) { ++gCfPreviews; }

void camera_frame_path(benchmark::State& state) {
  if (!bench::ClaimAvMainThread(state, bench::AvMainThreadForm::kBenchThread)) return;
  bench::AvclientMainLoop();
  auto context = std::make_shared<CfContext>();
  auto& registry = platform::ComponentRegistry::instance();
  registry.put<morvane::av::AVDeviceContext>(morvane::av::kAVDeviceContextName, context);
  registry.put<morvane::av::AVVideoSourceFactory>(morvane::av::kAVVideoSourceFactoryName,
                                                  std::make_shared<CfSources>());
  context->mgr = morvane::av::AVVideoDeviceMgrImpl::Create();
  context->mgr->Init(nullptr);
  morvane::av::AVDeviceImpl* device = nullptr;
  context->mgr->GetCameraDeviceByIndex(0, &device);
  auto* camera = dynamic_cast<morvane::av::AVCameraDeviceImpl*>(device);
  camera->SetPreviewCallback(&CfPreview, nullptr);
  camera->SetBeautyConfigured(true);
  camera->InputBeautyParam(5);
  morvane::av::AVCameraDeviceMAC* control = morvane::av::AVCameraDeviceMAC::GetInstance();
  control->OnOpenCamera(0, 0);  // camera 0 is the current one

  platform::video::PixelBuffer picture(kCfWidth, kCfHeight, platform::video::PixelFormat::kNV12);
  std::memset(picture.plane(0), 0x60, static_cast<std::size_t>(picture.pitch(0)) * kCfHeight);
  std::memset(picture.plane(1), 0x80, static_cast<std::size_t>(picture.pitch(1)) * kCfHeight / 2);
  for (auto _ : state) control->OnCaptureFrame(picture, 0);
  benchmark::DoNotOptimize(gCfPreviews);
  bench::Versus(state, "camera_frame_anchor", false);
  state.SetBytesProcessed(state.iterations() * kCfI420);

  device->Release();
  morvane::av::AVCameraDeviceMAC::DestroyInstance();
  context->mgr->Uninit();
  context->mgr->Release();
  bench::AvclientMainLoop().runPending();
  registry.remove(morvane::av::kAVDeviceContextName);
  registry.remove(morvane::av::kAVVideoSourceFactoryName);
}

void camera_frame_anchor(benchmark::State& state) {
  platform::video::PixelBuffer picture(kCfWidth, kCfHeight, platform::video::PixelFormat::kNV12);
  std::memset(picture.plane(0), 0x60, static_cast<std::size_t>(picture.pitch(0)) * kCfHeight);
  std::vector<std::uint8_t> i420(kCfI420);
  std::vector<std::uint8_t> copy(kCfI420);
  for (auto _ : state) {
    libyuv::NV12ToI420(picture.plane(0), picture.pitch(0), picture.plane(1), picture.pitch(1),
                       i420.data(), kCfWidth, i420.data() + kCfWidth * kCfHeight, kCfWidth / 2,
                       i420.data() + kCfWidth * kCfHeight * 5 / 4, kCfWidth / 2, kCfWidth,
                       kCfHeight);
    std::memcpy(copy.data(), i420.data(), kCfI420);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * kCfI420);
}

}  // namespace

BENCHMARK(camera_frame_path);
BENCHMARK(camera_frame_anchor);
