#pragma once
// Doubles of what the device layer reaches around it: the context's device view, the room and
// its endpoints, the room's video logic, the quality statistics and report, and the local
// video sources' factory with scriptable devices. Each records its calls and whether they came
// on the main thread. `DevNeighbours` makes and registers one of each, and removes them again.
// `DevLogCapture` collects the AV log lines.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/AVDeviceImpl.h"
#include "av/client/AVDevicePorts.h"

namespace avclient_test {

using morvane::av::AVDevice;

class DevLogCapture {
 public:
  DevLogCapture();
  ~DevLogCapture();
  // Lines containing `text`.
  int Count(const std::string& text);
  std::vector<std::string> Lines();
  void Clear();

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class DevEndpoint : public morvane::av::AVEndpoint {
 public:
  DevEndpoint(std::string id, bool linked) : id_(std::move(id)), linked_(linked) {}
  std::string GetId() const override { return id_; }
  std::uint64_t GetTinyId() const override { return tinyId; }
  bool IsLinkedRoomUser() const override { return linked_; }
  bool HasAudio() const override { return false; }
  bool HasCameraVideo() const override { return camera; }
  bool HasScreenVideo() const override { return true; }
  bool HasMediaVideo() const override { return true; }
  bool MuteAudio(bool) override { return false; }
  std::uint64_t tinyId = 0;
  bool camera = false;

 private:
  std::string id_;
  bool linked_;
};

class DevRoom : public morvane::av::AVDeviceRoom {
 public:
  void ChangeAVState(std::int32_t state) override;
  void ChangeAVSubState(std::int32_t state) override { avSubStates.push_back(state); }
  std::vector<std::int32_t> avSubStates;
  morvane::av::AVEndpoint* GetEndpointByVideoSrcType(std::int32_t srcType) override;
  void SendFrameToEnc(morvane::av::VideoFrame* frame) override;
  std::map<std::int32_t, std::unique_ptr<DevEndpoint>> senders;  // by source type
  std::vector<std::int32_t> avStates;
  // Frames handed towards the encoder (under `mu`).
  struct Sent {
    std::uint32_t width, height, size;
    std::int32_t srcType;
    std::vector<std::uint8_t> bytes;
  };
  std::mutex mu;
  std::vector<Sent> sent;
};

class DevVideoLogic : public morvane::av::AVDeviceVideoLogic {
 public:
  void SetVideoRender(::IAVVideoRender* render) override;
  void SetSubVideoRender(std::uint64_t tinyId, std::int32_t kind, ::IAVVideoRender* render) override;
  bool GetMemberTimeStamp(std::uint64_t tinyId, std::uint64_t* out, bool byMember) override;
  void AsynStartRemoteVideo(std::uint64_t tinyId) override;
  void SetCameraState(std::int32_t state) override { cameraState = state; }
  void SetSubVideoSource(std::int32_t source) override { subSource = source; }
  void SetCaptureSourceKind(std::int32_t kind) override { captureKind = kind; }
  void SetSendFlag(std::int32_t flag) override { sendFlag = flag; }
  void AsynStartStream(std::int32_t s) override { streams.push_back("start " + std::to_string(s)); }
  void AsynStopStream(std::int32_t s) override { streams.push_back("stop " + std::to_string(s)); }
  void AsynStartSubDecode() override { streams.push_back("start subdec"); }
  void AsynStopSubDecode() override { streams.push_back("stop subdec"); }
  std::int32_t sendFlag = -1;
  std::vector<std::string> streams;

  std::mutex mu;
  ::IAVVideoRender* render = nullptr;
  // (tiny id, kind, set) in call order.
  struct SubCall {
    std::uint64_t tinyId;
    std::int32_t kind;
    bool set;
  };
  std::vector<SubCall> subCalls;
  std::map<std::uint64_t, std::uint64_t> timestamps;
  std::vector<std::uint64_t> startedRemote;
  std::int32_t cameraState = -1, subSource = -1, captureKind = -1;
};

class DevContext : public morvane::av::AVDeviceContext {
 public:
  bool IsInRoom() override { return inRoom; }
  std::int32_t GetContextState() override { return contextState; }
  std::int32_t GetRoomState() override { return roomState; }
  std::string GetIdentifier() override { return identifier; }
  bool AcquireRoom(morvane::av::AVDeviceRoom** out) override;
  bool GetVideoLogic(morvane::av::AVDeviceVideoLogic** out) override;
  bool GetRoomLogic(morvane::av::AVObject** out) override;
  morvane::av::AVVideoDeviceMgrImpl* GetVideoDeviceMgr() override { return mgr; }

  std::atomic<bool> inRoom{true};
  std::atomic<std::int32_t> contextState{2};
  std::atomic<std::int32_t> roomState{2};
  std::string identifier = "self";
  DevRoom* room = nullptr;             // borrowed; null is no room
  DevVideoLogic* logic = nullptr;      // borrowed; null is no video logic
  morvane::av::AVObject* roomLogic = nullptr;  // borrowed
  morvane::av::AVVideoDeviceMgrImpl* mgr = nullptr;
};

class DevQualityStats : public morvane::av::AVDeviceQualityStatistics {
 public:
  std::mutex& GetLock() override { return mu; }
  morvane::av::AVRenderStatistics& Render() override { return data; }
  void SetFeatureState(std::int32_t kind, std::int32_t value) override;
  void SetLastCaptureTime(std::int64_t ms) override {
    std::lock_guard<std::mutex> g(mu);
    lastCaptureMs = ms;
  }
  std::mutex mu;
  std::int64_t lastCaptureMs = -1;
  morvane::av::AVRenderStatistics data;
  std::map<std::int32_t, std::int32_t> featureCalls;
};

class DevQualityReport : public morvane::av::AVDeviceQualityReport {
 public:
  void AddVideoStuckDuration(std::uint64_t tinyId, std::int32_t kind, std::int64_t ms) override;
  std::int32_t GetSendPkgStatus(std::int32_t channel) override {
    std::lock_guard<std::mutex> g(mu);
    return pkgStatus[channel];
  }
  void SetSendPkgStatus(std::int32_t channel, std::int32_t status) override {
    std::lock_guard<std::mutex> g(mu);
    pkgStatus[channel] = status;
  }
  std::map<std::int32_t, std::int32_t> pkgStatus;  // guarded by mu: set on the capture queue
  struct Stall {
    std::uint64_t tinyId;
    std::int32_t kind;
    std::int64_t ms;
  };
  std::mutex mu;
  std::vector<Stall> stalls;
};

// A local device whose `Enable` answers what the factory scripted for its type.
class DevSourceFactory;
template <typename I, bool Pre>
class DevLocalDevice : public morvane::av::AVVideoDeviceImpl<I, true, Pre> {
 public:
  DevLocalDevice(DevSourceFactory* factory, const std::string& type, const AVDevice::Info& info)
      : morvane::av::AVVideoDeviceImpl<I, true, Pre>(type, info), factory_(factory) {}
  std::int32_t Enable(bool isSelect) override;
  // The device's frame road: pre-treatment (where there is one), then the preview.
  void Produce(morvane::av::VideoFrame* frame) {
    if constexpr (Pre) this->RunPreTreatment(frame);
    this->DeliverPreview(frame);
  }

 private:
  DevSourceFactory* factory_;
};

class DevCamera : public DevLocalDevice<morvane::av::AVCameraDevice, true> {
 public:
  using DevLocalDevice::DevLocalDevice;
  void* GetPreviewLayer() override { return nullptr; }
  void* GetCaptureSession() override { return nullptr; }
};

class DevSourceFactory : public morvane::av::AVVideoSourceFactory {
 public:
  std::int32_t GetCameraCount() override { return cameraCount; }
  morvane::av::AVDeviceImpl* CreateDevice(const std::string& typeId,
                                          const AVDevice::Info& info) override;
  morvane::av::AVVideoFrameCallback GetSendFrameCallback(const std::string& typeId) override;

  std::int32_t cameraCount = 1;
  // Cameras are the real camera devices (over the camera control) instead of scripted ones.
  bool realCameras = false;
  // The external capture is the real one.
  bool realExternal = false;
  // The local screen is the real one (over the screen control).
  bool realScreen = false;
  std::map<std::string, std::int32_t> enableResult;  // by type; 0 when absent
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> enables;  // (device id, is_select)
};

struct DevNeighbours {
  DevNeighbours();
  ~DevNeighbours();
  std::shared_ptr<DevContext> context;
  std::shared_ptr<DevQualityStats> stats;
  std::shared_ptr<DevQualityReport> report;
  std::shared_ptr<DevSourceFactory> factory;
  DevRoom* room;
  DevVideoLogic* logic;
  morvane::av::AVObject* roomLogic;
};

}  // namespace avclient_test
