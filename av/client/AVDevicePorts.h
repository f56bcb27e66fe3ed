#pragma once
// What the device layer asks of its neighbours: the AV context (room checks, the room, the
// video and room logic, the local user), the room (AV state, who sends screen or media-file
// video), the room's video logic (renders, member time stamps, source setters), the quality
// statistics and report, and the local video sources' factory. Each neighbour registers itself
// in the component registry at start-up under the name beside it; tests register fakes. A name
// nobody registered is the neighbour being absent: callers log or skip.
//
// Thread safety: the context, the statistics and the report answer from any thread; the room and
// the video logic are counted objects handed out with a reference the caller releases.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/Proxy/AVDeviceMgr.h"
#include "av/client/Proxy/AVEndpoint.h"
#include "av/client/Proxy/AVFrame.h"
#include "av/engine/Include/AVRenderStatistics.h"
#include "avbase/common/AVObject.h"

struct VideoEncStat;
struct VideoDecStat;
struct VideoQosParam;

namespace morvane::av {

class AVDeviceImpl;
class AVVideoDeviceMgrImpl;

class AVDeviceRoom : public AVObject {
 public:
  virtual void ChangeAVState(std::int32_t state) = 0;
  // The sub stream's state (1 screen sent, 2 stopped).
  virtual void ChangeAVSubState(std::int32_t state) = 0;
  // The member now sending video of that source type (2 screen, 3 media file), borrowed for the
  // call on the main thread; null when none.
  virtual AVEndpoint* GetEndpointByVideoSrcType(std::int32_t srcType) = 0;
  // A local source's frame towards the encoder (the capture thread; the frame is borrowed for
  // the call).
  virtual void SendFrameToEnc(VideoFrame* frame) = 0;
  // The member's endpoint, borrowed for the call on the main thread; null when absent.
  virtual AVEndpoint* GetEndpointById(const std::string& identifier) { return nullptr; }
  // The requested views: the camera members in request order, the screen and media-file
  // members (empty when none).
  virtual void GetRequestedViews(std::vector<std::string>* cameraIds, std::string* screenId,
                                 std::string* mediaId) {}
};

class AVDeviceVideoLogic : public AVObject {
 public:
  // The camera render of every member (null clears).
  virtual void SetVideoRender(::IAVVideoRender* render) = 0;
  // The sub-stream render of one member, kind 2 screen, 3 media file (null clears).
  virtual void SetSubVideoRender(std::uint64_t tinyId, std::int32_t kind,
                                 ::IAVVideoRender* render) = 0;
  // With `byMember` the member's latest video time stamp (false when unknown); without it the
  // current monotonic milliseconds.
  virtual bool GetMemberTimeStamp(std::uint64_t tinyId, std::uint64_t* out, bool byMember) = 0;
  virtual void AsynStartRemoteVideo(std::uint64_t tinyId) = 0;
  virtual void SetCameraState(std::int32_t state) = 0;
  virtual void SetSubVideoSource(std::int32_t source) = 0;
  virtual void SetCaptureSourceKind(std::int32_t kind) = 0;
  // Whether the camera video may be sent (the room's AV seat).
  virtual void SetSendFlag(std::int32_t flag) {}
  // Streams: 1 main encode, 2 main decode; and the sub-video decode.
  virtual void AsynStartStream(std::int32_t stream) {}
  virtual void AsynStopStream(std::int32_t stream) {}
  virtual void AsynStartSubDecode() {}
  virtual void AsynStopSubDecode() {}
  // The quality text's figures (main thread); false, the record untouched, when the engine
  // has none. Sizes are the encoder's capture size (0 x 0 when unknown).
  virtual bool GetEncodeStat(::VideoEncStat* out, std::uint32_t* width, std::uint32_t* height) {
    return false;
  }
  virtual bool GetSubEncodeStat(std::uint64_t tinyId, ::VideoEncStat* out, std::uint32_t* width,
                                std::uint32_t* height) {
    return false;
  }
  virtual bool GetQosParam(bool sub, ::VideoQosParam* out) { return false; }
  virtual bool GetDecodeStat(std::uint64_t tinyId, ::VideoDecStat* out) { return false; }
  virtual bool GetSubDecodeStat(std::uint64_t tinyId, ::VideoDecStat* out) { return false; }
};

inline constexpr char kAVDeviceContextName[] = "AVContextImpl";
class AVDeviceContext {
 public:
  virtual ~AVDeviceContext() = default;
  // Started and holding an active room.
  virtual bool IsInRoom() = 0;
  // The context state (2 started) and the room state (2 entered); any thread.
  virtual std::int32_t GetContextState() = 0;
  virtual std::int32_t GetRoomState() = 0;
  // The local user's identifier.
  virtual std::string GetIdentifier() = 0;
  // Each hands out a referenced object, or answers false with null.
  virtual bool AcquireRoom(AVDeviceRoom** out) = 0;
  virtual bool GetVideoLogic(AVDeviceVideoLogic** out) = 0;
  virtual bool GetRoomLogic(AVObject** out) = 0;
  // The video device manager while the context is started, borrowed; else null.
  virtual AVVideoDeviceMgrImpl* GetVideoDeviceMgr() = 0;
};

inline constexpr char kAVDeviceQualityReportName[] = "AVQualityReport";
class AVDeviceQualityReport {
 public:
  virtual ~AVDeviceQualityReport() = default;
  virtual void AddVideoStuckDuration(std::uint64_t tinyId, std::int32_t kind,
                                     std::int64_t ms) = 0;
  // The send-package status of channel 0 to 2 (kept once it reached 3).
  virtual std::int32_t GetSendPkgStatus(std::int32_t channel) = 0;
  virtual void SetSendPkgStatus(std::int32_t channel, std::int32_t status) = 0;
};

// The local video sources and the camera control, filled by the capture layer.
inline constexpr char kAVVideoSourceFactoryName[] = "AVVideoSourceFactory";
class AVVideoSourceFactory {
 public:
  virtual ~AVVideoSourceFactory() = default;
  // The system's video capture devices.
  virtual std::int32_t GetCameraCount() = 0;
  // A new local device (one reference, the caller's) of a camera, external-capture, local
  // screen or local media-file type, or null.
  virtual AVDeviceImpl* CreateDevice(const std::string& typeId, const AVDevice::Info& info) = 0;
  // The send-frame hand-off of that type, installed at enumeration with the context as data.
  virtual AVVideoFrameCallback GetSendFrameCallback(const std::string& typeId) = 0;
  // The manager's teardown: the capture stops, no frame reaches a device after this returns.
  virtual void ReleaseCapture() {}
};

// Lookups (null when absent).
std::shared_ptr<AVDeviceContext> GetAVDeviceContext();
std::shared_ptr<AVDeviceQualityReport> GetAVDeviceQualityReport();
std::shared_ptr<AVVideoSourceFactory> GetAVVideoSourceFactory();

}  // namespace morvane::av
