/*
 * Records what the device layer asks of its surroundings and answers from fields a test has set
 * beforehand. Constructing a `DevNeighbours` puts the context, statistics, report and source
 * factory in the component registry, and the room and the two logics are then reached through the
 * context. Calls end up in public containers, many of them guarded by the double's own mutex.
 * Devices made by the factory keep a plain pointer back to it, so it has to outlive them.
 */
#include "av/client/tests/support/FakeDeviceNeighbours.h"

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVCameraDeviceImpl.h"
#include "av/client/AVLocalScreenVideoDevice.h"
#include "av/client/AVLocalVideoSources.h"
#include "platform/ComponentRegistry.h"

namespace avclient_test {

using namespace morvane::av;

DevLogCapture::DevLogCapture() {
  LogWriter* w = LogWriter::GetInstance();
  w->SetLogLevel(4);
  // The callback captures `this`, so it must be detached before the object dies; the destructor
  // does that by reopening the writer with a null callback.
  auto cb = [this](const char* line, int) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.emplace_back(line);
  };
  w->Open(false, false, "", cb, LogWriter::kDefaultMaxFileSize, nullptr);
}

DevLogCapture::~DevLogCapture() {
  if (LogWriter* w = LogWriter::Current())
    w->Open(false, false, "", nullptr, LogWriter::kDefaultMaxFileSize, nullptr);
}

int DevLogCapture::Count(const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  int n = 0;
  // Counts lines, not occurrences: a line holding the text twice adds 1.
  for (const auto& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

std::vector<std::string> DevLogCapture::Lines() {
  std::lock_guard<std::mutex> g(mu_);
  return lines_;
}

void DevLogCapture::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  lines_.clear();
}

void DevRoom::ChangeAVState(std::int32_t state) { avStates.push_back(state); }

AVEndpoint* DevRoom::GetEndpointByVideoSrcType(std::int32_t srcType) {
  auto it = senders.find(srcType);
  return it == senders.end() ? nullptr : it->second.get();
}

void DevRoom::SendFrameToEnc(VideoFrame* f) {
  std::lock_guard<std::mutex> g(mu);
  // The pixels are copied, so the record stays readable after the caller reuses its buffer.
  // `data_size` must therefore match what `data` really holds.
  sent.push_back({f->desc.width, f->desc.height, f->data_size, f->desc.src_type,
                  std::vector<std::uint8_t>(f->data, f->data + f->data_size)});
}

void DevVideoLogic::SetVideoRender(::IAVVideoRender* r) {
  std::lock_guard<std::mutex> g(mu);
  render = r;
}

void DevVideoLogic::SetSubVideoRender(std::uint64_t tinyId, std::int32_t kind,
                                      ::IAVVideoRender* r) {
  std::lock_guard<std::mutex> g(mu);
  subCalls.push_back({tinyId, kind, r != nullptr});
}

bool DevVideoLogic::GetMemberTimeStamp(std::uint64_t tinyId, std::uint64_t* out, bool byMember) {
  std::lock_guard<std::mutex> g(mu);
  auto it = timestamps.find(tinyId);
  // On an unknown id `*out` keeps its old value, so callers must check the result.
  if (it == timestamps.end()) return false;
  *out = it->second;
  return true;
}

void DevVideoLogic::AsynStartRemoteVideo(std::uint64_t tinyId) {
  std::lock_guard<std::mutex> g(mu);
  startedRemote.push_back(tinyId);
}

// On success the caller owns a reference of its own and must release it; the `room` field stays
// borrowed.
bool DevContext::AcquireRoom(AVDeviceRoom** out) {
  *out = TryAddRef(static_cast<AVDeviceRoom*>(room));
  return *out != nullptr;
}

bool DevContext::GetVideoLogic(AVDeviceVideoLogic** out) {
  *out = TryAddRef(static_cast<AVDeviceVideoLogic*>(logic));
  return *out != nullptr;
}

bool DevContext::GetRoomLogic(AVObject** out) {
  *out = TryAddRef(roomLogic);
  return *out != nullptr;
}

void DevQualityStats::SetFeatureState(std::int32_t kind, std::int32_t value) {
  std::lock_guard<std::mutex> g(mu);
  // Only the number of calls per kind is kept; the value is dropped.
  featureCalls[kind]++;
}

void DevQualityReport::AddVideoStuckDuration(std::uint64_t tinyId, std::int32_t kind,
                                             std::int64_t ms) {
  std::lock_guard<std::mutex> g(mu);
  stalls.push_back({tinyId, kind, ms});
}

template <typename I, bool Pre>
std::int32_t DevLocalDevice<I, Pre>::Enable(bool isSelect) {
  std::lock_guard<std::mutex> g(factory_->mu);
  // Logged before the result is looked up, so a refused enable shows up too. With `enableResult`
  // at 5 for this type, the call returns 5 and `enables` still grows by one.
  factory_->enables.emplace_back(this->GetId(), isSelect);
  auto it = factory_->enableResult.find(this->GetType());
  return it == factory_->enableResult.end() ? 0 : it->second;
}

namespace {
void DevSendFrame(VideoFrame*, void*) {}
}  // namespace

AVDeviceImpl* DevSourceFactory::CreateDevice(const std::string& typeId,
                                             const AVDevice::Info& info) {
  // The `real…` flags are tested first and fall through to the scripted devices when unset. Media
  // files have a scripted device only, and an unknown type gives null.
  if (typeId == kDeviceTypeCamera && realCameras) return AVCameraDeviceImpl::Create(info);
  if (typeId == kDeviceTypeLocalScreen && realScreen)
    return AVLocalScreenVideoDeviceImpl::Create(info);
  if (typeId == kDeviceTypeExternalCapture && realExternal)
    return AVExternalCaptureImpl::Create(info);
  if (typeId == kDeviceTypeCamera) return new DevCamera(this, typeId, info);
  if (typeId == kDeviceTypeExternalCapture)
    return new DevLocalDevice<AVExternalCapture, false>(this, typeId, info);
  if (typeId == kDeviceTypeLocalScreen)
    return new DevLocalDevice<AVLocalScreenVideoDevice, true>(this, typeId, info);
  if (typeId == kDeviceTypeLocalMediaFile)
    return new DevLocalDevice<AVLocalMediaFileVideoDevice, true>(this, typeId, info);
  return nullptr;
}

AVVideoFrameCallback DevSourceFactory::GetSendFrameCallback(const std::string&) {
  return &DevSendFrame;
}

DevNeighbours::DevNeighbours()
    : context(std::make_shared<DevContext>()),
      stats(std::make_shared<DevQualityStats>()),
      report(std::make_shared<DevQualityReport>()),
      factory(std::make_shared<DevSourceFactory>()),
      room(new DevRoom()),
      logic(new DevVideoLogic()),
      roomLogic(new DevVideoLogic()) {
  // The context only borrows these pointers. The references belong to this object and are given up
  // in its destructor.
  context->room = room;
  context->logic = logic;
  context->roomLogic = roomLogic;
  auto& reg = platform::ComponentRegistry::instance();
  reg.put<AVDeviceContext>(kAVDeviceContextName, context);
  reg.put<AVDeviceQualityStatistics>(kAVDeviceQualityStatisticsName, stats);
  reg.put<AVDeviceQualityReport>(kAVDeviceQualityReportName, report);
  reg.put<AVVideoSourceFactory>(kAVVideoSourceFactoryName, factory);
}

DevNeighbours::~DevNeighbours() {
  auto& reg = platform::ComponentRegistry::instance();
  // The names are emptied before the releases below, so a new lookup can't reach the room or the
  // logics through the context.
  reg.put<AVDeviceContext>(kAVDeviceContextName, nullptr);
  reg.put<AVDeviceQualityStatistics>(kAVDeviceQualityStatisticsName, nullptr);
  reg.put<AVDeviceQualityReport>(kAVDeviceQualityReportName, nullptr);
  reg.put<AVVideoSourceFactory>(kAVVideoSourceFactoryName, nullptr);
  room->Release();
  logic->Release();
  roomLogic->Release();
}

// `Enable` is defined in this source file, so each combination used elsewhere has to be
// instantiated here; a new one without its line fails to link.
template class DevLocalDevice<AVCameraDevice, true>;
template class DevLocalDevice<AVExternalCapture, false>;
template class DevLocalDevice<AVLocalScreenVideoDevice, true>;
template class DevLocalDevice<AVLocalMediaFileVideoDevice, true>;

}  // namespace avclient_test
