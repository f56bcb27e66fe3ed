#include "av/client/Proxy/AVCtrlProxies.h"

#include "av/client/AVContextImpl.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVContextProxyImpl.h"

namespace morvane::av {

namespace {

AVContextImpl* ProxyContext() { return AVContextProxyImpl::GetCurrentContext(); }

bool ProxyRoomEntered(AVContextImpl* ctx) {
  return ctx->GetState() == 2 && ctx->GetRoomState() == 2;
}

// Holds the control (or wrapper) `acquire` hands out for the length of one call.
template <typename T>
class ProxyHold {
 public:
  explicit ProxyHold(T* p) : p_(p) {}
  ~ProxyHold() {
    if (p_ != nullptr) p_->Release();
  }
  ProxyHold(const ProxyHold&) = delete;
  ProxyHold& operator=(const ProxyHold&) = delete;
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_;
};

ProxyHold<AVCoreAudioCtrl> AudioCtrl() {
  AVContextImpl* ctx = ProxyContext();
  return ProxyHold<AVCoreAudioCtrl>(ctx != nullptr ? ctx->AcquireAudioCtrl() : nullptr);
}

ProxyHold<AVCoreVideoCtrl> VideoCtrl() {
  AVContextImpl* ctx = ProxyContext();
  return ProxyHold<AVCoreVideoCtrl>(ctx != nullptr ? ctx->AcquireVideoCtrl() : nullptr);
}

}  // namespace

void AVAudioCtrlProxyImpl::PauseAudio() {
  if (auto c = AudioCtrl()) c->PauseAudio();
}

void AVAudioCtrlProxyImpl::ResumeAudio() {
  if (auto c = AudioCtrl()) c->ResumeAudio();
}

std::uint32_t AVAudioCtrlProxyImpl::GetMicVolume() {
  auto c = AudioCtrl();
  return c ? c->GetMicVolume() : 1;
}

void AVAudioCtrlProxyImpl::SetMicVolume(std::uint32_t volume) {
  if (auto c = AudioCtrl()) c->SetMicVolume(volume);
}

std::uint32_t AVAudioCtrlProxyImpl::GetMicDynamicVolume() {
  auto c = AudioCtrl();
  return c ? c->GetMicDynamicVolume() : 1;
}

std::uint32_t AVAudioCtrlProxyImpl::GetSpeakerVolume() {
  auto c = AudioCtrl();
  return c ? c->GetSpeakerVolume() : 1;
}

void AVAudioCtrlProxyImpl::SetSpeakerVolume(std::uint32_t volume) {
  if (auto c = AudioCtrl()) c->SetSpeakerVolume(volume);
}

std::uint32_t AVAudioCtrlProxyImpl::GetSpeakerDynamicVolume() {
  auto c = AudioCtrl();
  return c ? c->GetSpeakerDynamicVolume() : 1;
}

bool AVAudioCtrlProxyImpl::EnableMic(bool enable, AVEnableCallbackSafe* callback) {
  AVContextImpl* ctx = ProxyContext();
  if (ctx == nullptr) return false;
  if (ProxyRoomEntered(ctx)) {
    ProxyHold<AVCoreAudioCtrl> c(ctx->AcquireAudioCtrl());
    return c ? c->EnableMic(enable, callback) : false;
  }
  ProxyHold<AVCoreAudioWrapper> w(ctx->AcquireAudioWrapper());
  return w ? w->enableMic(enable, callback) : false;
}

bool AVAudioCtrlProxyImpl::EnableSpeaker(bool enable, AVEnableCallbackSafe* callback) {
  AVContextImpl* ctx = ProxyContext();
  if (ctx == nullptr) return false;
  if (ProxyRoomEntered(ctx)) {
    ProxyHold<AVCoreAudioCtrl> c(ctx->AcquireAudioCtrl());
    return c ? c->EnableSpeaker(enable, callback) : false;
  }
  ProxyHold<AVCoreAudioWrapper> w(ctx->AcquireAudioWrapper());
  return w ? w->enableSpeaker(enable, callback) : false;
}

std::int32_t AVAudioCtrlProxyImpl::GetMicState() {
  auto c = AudioCtrl();
  return c ? c->GetMicState() : 4;
}

std::int32_t AVAudioCtrlProxyImpl::GetSpeakerState() {
  auto c = AudioCtrl();
  return c ? c->GetSpeakerState() : 4;
}

bool AVAudioCtrlProxyImpl::SetAudioOutputMode(std::uint32_t mode) {
  auto c = AudioCtrl();
  return c ? c->SetAudioOutputMode(mode) : false;
}

std::int32_t AVAudioCtrlProxyImpl::FillExternalAudioFrame(const std::uint8_t* data,
                                                          std::uint32_t length,
                                                          std::uint32_t sampleRate,
                                                          std::uint32_t channels,
                                                          std::uint32_t bits) {
  auto c = AudioCtrl();
  return c ? c->FillExternalAudioFrame(data, length, sampleRate, channels, bits) : 1;
}

void AVAudioCtrlProxyImpl::EnableExternalCap(bool enable) {
  if (auto c = AudioCtrl()) c->EnableExternalCap(enable);
}

bool AVAudioCtrlProxyImpl::IsEnableExternalCap() {
  auto c = AudioCtrl();
  return c ? c->IsEnableExternalCap() : false;
}

std::int32_t AVAudioCtrlProxyImpl::EnableExternalRnd(bool enable) {
  auto c = AudioCtrl();
  return c ? c->EnableExternalRnd(enable) : 1;
}

bool AVAudioCtrlProxyImpl::IsEnableExternalRnd() {
  auto c = AudioCtrl();
  return c ? c->IsEnableExternalRnd() : false;
}

std::int32_t AVAudioCtrlProxyImpl::ExternalPullRndBuffer(std::uint8_t* data, std::uint32_t length,
                                                         std::uint32_t sampleRate,
                                                         std::uint32_t channels,
                                                         std::uint32_t bits) {
  auto c = AudioCtrl();
  return c ? c->ExternalPullRndBuffer(data, length, sampleRate, channels, bits) : 1;
}

std::string AVAudioCtrlProxyImpl::GetQualityTips() {
  auto c = AudioCtrl();
  return c ? c->GetQualityTips() : std::string();
}

bool AVAudioCtrlProxyImpl::EnableLoopback(bool enable) {
  AVContextImpl* ctx = ProxyContext();
  if (ctx == nullptr) return false;
  if (ProxyRoomEntered(ctx)) {
    ProxyHold<AVCoreAudioCtrl> c(ctx->AcquireAudioCtrl());
    return c ? c->EnableLoopback(enable) : false;
  }
  ProxyHold<AVCoreAudioWrapper> w(ctx->AcquireAudioWrapper());
  return w ? w->enableLoopback(enable) : false;
}

void AVAudioCtrlProxyImpl::GetAudioEngineParam(const std::string& name, std::string* value) {
  if (auto c = AudioCtrl()) c->GetAudioEngineParam(name, value);
}

std::int32_t AVAudioCtrlProxyImpl::RegistAudioDataCallback(
    std::int32_t type, IAVAudioFrameReceivedDelegate* receiver) {
  auto c = AudioCtrl();
  return c ? c->RegistAudioDataCallback(type, receiver) : 1;
}

std::int32_t AVAudioCtrlProxyImpl::UnregistAudioDataCallback(std::int32_t type) {
  auto c = AudioCtrl();
  return c ? c->UnregistAudioDataCallback(type) : 1;
}

std::int32_t AVAudioCtrlProxyImpl::UnregistAudioDataCallbackAll() {
  auto c = AudioCtrl();
  return c ? c->UnregistAudioDataCallbackAll() : 1;
}

std::int32_t AVAudioCtrlProxyImpl::SetAudioDataFormat(std::int32_t type, AudioFrameDesc desc) {
  auto c = AudioCtrl();
  return c ? c->SetAudioDataFormat(type, desc) : 1;
}

std::int32_t AVAudioCtrlProxyImpl::GetAudioDataFormat(std::int32_t type, AudioFrameDesc* desc) {
  auto c = AudioCtrl();
  return c ? c->GetAudioDataFormat(type, desc) : 1;
}

std::int32_t AVAudioCtrlProxyImpl::SetAudioDataVolume(std::int32_t type, float volume) {
  auto c = AudioCtrl();
  return c ? c->SetAudioDataVolume(type, volume) : 1;
}

std::int32_t AVAudioCtrlProxyImpl::GetAudioDataVolume(std::int32_t type, float* volume) {
  auto c = AudioCtrl();
  return c ? c->GetAudioDataVolume(type, volume) : 1;
}

std::int32_t AVAudioCtrlProxyImpl::SetAudioDataDBVolume(std::int32_t type, std::int32_t volume) {
  auto c = AudioCtrl();
  return c ? c->SetAudioDataDBVolume(type, volume) : 1;
}

std::int32_t AVAudioCtrlProxyImpl::GetAudioDataDBVolume(std::int32_t type, std::int32_t* volume) {
  auto c = AudioCtrl();
  return c ? c->GetAudioDataDBVolume(type, volume) : 1;
}

std::int32_t AVAudioCtrlProxyImpl::GetAudioCategory(std::int32_t* category) {
  AVContextImpl* ctx = ProxyContext();
  if (ctx == nullptr) return 0;
  if (ProxyRoomEntered(ctx)) {
    ProxyHold<AVCoreAudioCtrl> c(ctx->AcquireAudioCtrl());
    return c ? c->GetAudioCategory(category) : 1;
  }
  ProxyHold<AVCoreAudioWrapper> w(ctx->AcquireAudioWrapper());
  return w ? w->getAudioCategory(category) : 0;
}

std::int32_t AVAudioCtrlProxyImpl::SetVoiceChangeType(std::int32_t type) {
  AVContextImpl* ctx = ProxyContext();
  if (ctx == nullptr) return 1;
  if (ProxyRoomEntered(ctx)) {
    ProxyHold<AVCoreAudioCtrl> c(ctx->AcquireAudioCtrl());
    return c ? c->SetVoiceChangeType(type) : 1;
  }
  ProxyHold<AVCoreAudioWrapper> w(ctx->AcquireAudioWrapper());
  return w ? w->setVoiceChangeType(type) : 1;
}

void AVAudioCtrlProxyImpl::EnableVAD(bool enable) {
  if (auto c = AudioCtrl()) c->EnableVAD(enable);
}

bool AVAudioCtrlProxyImpl::IsVADEnable() {
  auto c = AudioCtrl();
  return c ? c->IsVADEnable() : false;
}

std::uint32_t AVAudioCtrlProxyImpl::GetPlayVolume() {
  auto c = AudioCtrl();
  return c ? c->GetPlayVolume() : 0;
}

void AVAudioCtrlProxyImpl::SetPlayVolume(std::uint32_t volume) {
  if (auto c = AudioCtrl()) c->SetPlayVolume(volume);
}

std::int32_t AVAudioCtrlProxyImpl::SetSpeakerAudioVolume(
    const std::vector<std::string>& identifiers, const std::vector<float>& volumes,
    const std::vector<float>& fadeIn, const std::vector<float>& fadeOut,
    AVEnableCallbackSafe* callback) {
  auto c = AudioCtrl();
  return c ? c->SetSpeakerAudioVolume(identifiers, volumes, fadeIn, fadeOut, callback) : 1;
}

std::int32_t AVAudioCtrlProxyImpl::GetDynamicVolume(const std::string& identifier) {
  auto c = AudioCtrl();
  return c ? c->GetDynamicVolume(identifier) : -1;
}

std::int32_t AVAudioCtrlProxyImpl::ChangeAudioCategory(std::uint32_t category) {
  AVContextImpl* ctx = ProxyContext();
  if (ctx == nullptr) return 0;
  if (ProxyRoomEntered(ctx)) {
    ProxyHold<AVCoreAudioCtrl> c(ctx->AcquireAudioCtrl());
    return c ? c->ChangeAudioCategory(category) : 1;
  }
  ProxyHold<AVCoreAudioWrapper> w(ctx->AcquireAudioWrapper());
  return w ? w->changeAudioCategory(category) : 0;
}

std::string AVVideoCtrlProxyImpl::GetQualityTips() {
  auto c = VideoCtrl();
  return c ? c->GetQualityTips() : std::string();
}

std::int32_t AVVideoCtrlProxyImpl::EnableCamera(std::int32_t cameraId, bool enable,
                                                AVEnableCallbackSafe* callback,
                                                bool autoRequestSeat) {
  auto c = VideoCtrl();
  return c ? c->EnableCamera(cameraId, enable, callback, autoRequestSeat) : 1;
}

std::int32_t AVVideoCtrlProxyImpl::SwitchCamera(std::int32_t cameraId,
                                                AVSwitchCallbackSafe* callback) {
  auto c = VideoCtrl();
  return c ? c->SwitchCamera(cameraId, callback) : 1;
}

std::int32_t AVVideoCtrlProxyImpl::RequestRoomAVSeat(std::int32_t kind, bool flag1, bool flag2) {
  auto c = VideoCtrl();
  return c ? c->RequestRoomAVSeat(kind, flag1, flag2) : 1;
}

std::int32_t AVVideoCtrlProxyImpl::SetRotation(std::int32_t rotation) {
  auto c = VideoCtrl();
  return c ? c->SetRotation(rotation) : 1;
}

std::int32_t AVVideoCtrlProxyImpl::EnableScreen(bool enable, AVEnableCallbackSafe* callback) {
  auto c = VideoCtrl();
  return c ? c->EnableScreen(enable, callback) : 1;
}

void AVVideoCtrlProxyImpl::SetScreenCropRect(std::int32_t left, std::int32_t top,
                                             std::int32_t right, std::int32_t bottom) {
  if (auto c = VideoCtrl()) c->SetScreenCropRect(left, top, right, bottom);
}

void AVVideoCtrlProxyImpl::SetLocalVideoPreviewCallback(AVVideoFrameHook hook) {
  if (auto c = VideoCtrl()) c->SetLocalVideoPreviewCallback(std::move(hook));
}

void AVVideoCtrlProxyImpl::SetLocalVideoPreProcessCallback(AVVideoFrameHook hook) {
  if (auto c = VideoCtrl()) c->SetLocalVideoPreProcessCallback(std::move(hook));
}

void AVVideoCtrlProxyImpl::SetRemoteVideoPreviewCallback(AVVideoFrameHook hook) {
  if (auto c = VideoCtrl()) c->SetRemoteVideoPreviewCallback(std::move(hook));
}

void AVVideoCtrlProxyImpl::SetRemoteScreenVideoPreviewCallback(AVVideoFrameHook hook) {
  if (auto c = VideoCtrl()) c->SetRemoteScreenVideoPreviewCallback(std::move(hook));
}

void AVVideoCtrlProxyImpl::SetRemoteMediaFileVideoPreviewCallback(AVVideoFrameHook hook) {
  if (auto c = VideoCtrl()) c->SetRemoteMediaFileVideoPreviewCallback(std::move(hook));
}

void AVVideoCtrlProxyImpl::SetLocalScreenVideoPreviewCallback(AVVideoFrameHook hook) {
  if (auto c = VideoCtrl()) c->SetLocalScreenVideoPreviewCallback(std::move(hook));
}

std::int32_t AVVideoCtrlProxyImpl::SetLocalCameraRawCallback(AVCameraRawHook hook) {
  auto c = VideoCtrl();
  return c ? c->SetLocalCameraRawCallback(std::move(hook)) : 1;
}

std::int32_t AVVideoCtrlProxyImpl::EnableExternalCapture(bool enable, bool renderLocally,
                                                         AVEnableCallbackSafe* callback) {
  auto c = VideoCtrl();
  return c ? c->EnableExternalCapture(enable, renderLocally, callback) : 1;
}

std::int32_t AVVideoCtrlProxyImpl::FillExternalCaptureFrame(VideoFrame* frame) {
  auto c = VideoCtrl();
  return c ? c->FillExternalCaptureFrame(frame) : 1;
}

bool AVVideoCtrlProxyImpl::InputBeautyParam(float level) {
  auto c = VideoCtrl();
  return c ? c->InputBeautyParam(level) : false;
}

bool AVVideoCtrlProxyImpl::InputWhiteningParam(float level) {
  auto c = VideoCtrl();
  return c ? c->InputWhiteningParam(level) : false;
}

bool AVVideoCtrlProxyImpl::IsFrontCamera() {
  auto c = VideoCtrl();
  return c ? c->IsFrontCamera() : false;
}

void AVVideoCtrlProxyImpl::SwitchBackground(bool background) {
  if (auto c = VideoCtrl()) c->SwitchBackground(background);
}

void AVVideoCtrlProxyImpl::SwitchDecode(bool on) {
  if (auto c = VideoCtrl()) c->SwitchDecode(on);
}

void AVVideoCtrlProxyImpl::SwitchEncode(bool on) {
  if (auto c = VideoCtrl()) c->SwitchEncode(on);
}

std::int32_t AVVideoCtrlProxyImpl::GetCameraNum() {
  auto c = VideoCtrl();
  return c ? c->GetCameraNum() : 0;
}

}  // namespace morvane::av
