#pragma once
// The audio and video control proxies the context proxy hands out: they live as long as the
// context proxy and reach the context's current control on each call (through
// `AVContextImpl::Peek`), answering 1101 (or nothing, null, false) while the context has none.
//
// Thread: the main thread.

#include <string>
#include <utility>
#include <vector>

#include "av/client/AVContextImpl.h"
#include "av/client/Proxy/AVAudioCtrlProxy.h"
#include "av/client/Proxy/AVVideoCtrlProxy.h"

namespace morvane::av {

class AVAudioCtrlProxyImpl : public AVAudioCtrlProxy {
 public:
  void PauseAudio() override {
    if (auto* c = AudioCtrl()) c->PauseAudio();
  }
  void ResumeAudio() override {
    if (auto* c = AudioCtrl()) c->ResumeAudio();
  }
  std::uint32_t GetMicVolume() override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->GetMicVolume() : std::uint32_t{};
  }
  std::uint32_t GetMicDynamicVolume() override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->GetMicDynamicVolume() : std::uint32_t{};
  }
  bool EnableMic(bool enable, AVEnableCallbackSafe* callback) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->EnableMic(enable, callback) : false;
  }
  bool EnableSpeaker(bool enable, AVEnableCallbackSafe* callback) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->EnableSpeaker(enable, callback) : false;
  }
  std::int32_t GetMicState() override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->GetMicState() : 1101;
  }
  std::int32_t GetSpeakerState() override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->GetSpeakerState() : 1101;
  }
  bool SetAudioOutputMode(std::uint32_t mode) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->SetAudioOutputMode(mode) : false;
  }
  std::int32_t FillExternalAudioFrame(const std::uint8_t* data, std::uint32_t length,
                                      std::uint32_t sampleRate, std::uint32_t channels,
                                      std::uint32_t bits) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->FillExternalAudioFrame(data, length, sampleRate, channels, bits)
                        : 1101;
  }
  void EnableExternalCap(bool enable) override {
    if (auto* c = AudioCtrl()) c->EnableExternalCap(enable);
  }
  std::string GetQualityTips() override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->GetQualityTips() : std::string();
  }
  bool EnableLoopback(bool enable) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->EnableLoopback(enable) : false;
  }
  void GetAudioEngineParam(const std::string& name, std::string* value) override {
    if (auto* c = AudioCtrl()) c->GetAudioEngineParam(name, value);
  }
  std::int32_t RegistAudioDataCallback(std::int32_t type,
                                       IAVAudioFrameReceivedDelegate* receiver) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->RegistAudioDataCallback(type, receiver) : 1101;
  }
  std::int32_t UnregistAudioDataCallback(std::int32_t type) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->UnregistAudioDataCallback(type) : 1101;
  }
  std::int32_t UnregistAudioDataCallbackAll() override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->UnregistAudioDataCallbackAll() : 1101;
  }
  std::int32_t SetAudioDataFormat(std::int32_t type, AudioFrameDesc desc) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->SetAudioDataFormat(type, desc) : 1101;
  }
  std::int32_t GetAudioDataFormat(std::int32_t type, AudioFrameDesc* desc) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->GetAudioDataFormat(type, desc) : 1101;
  }
  std::int32_t SetAudioDataVolume(std::int32_t type, float volume) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->SetAudioDataVolume(type, volume) : 1101;
  }
  std::int32_t GetAudioDataVolume(std::int32_t type, float* volume) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->GetAudioDataVolume(type, volume) : 1101;
  }
  std::int32_t SetAudioDataDBVolume(std::int32_t type, std::int32_t volume) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->SetAudioDataDBVolume(type, volume) : 1101;
  }
  std::int32_t GetAudioDataDBVolume(std::int32_t type, std::int32_t* volume) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->GetAudioDataDBVolume(type, volume) : 1101;
  }
  std::int32_t GetAudioCategory(std::int32_t* category) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->GetAudioCategory(category) : 1101;
  }
  std::int32_t SetVoiceChangeType(std::int32_t type) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->SetVoiceChangeType(type) : 1101;
  }
  void EnableVAD(bool enable) override {
    if (auto* c = AudioCtrl()) c->EnableVAD(enable);
  }
  bool IsVADEnable() override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->IsVADEnable() : false;
  }
  std::uint32_t GetPlayVolume() override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->GetPlayVolume() : std::uint32_t{};
  }
  void SetPlayVolume(std::uint32_t volume) override {
    if (auto* c = AudioCtrl()) c->SetPlayVolume(volume);
  }
  std::int32_t SetSpeakerAudioVolume(const std::vector<std::string>& identifiers,
                                     const std::vector<float>& volumes,
                                     const std::vector<float>& fadeIn,
                                     const std::vector<float>& fadeOut,
                                     AVEnableCallbackSafe* callback) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->SetSpeakerAudioVolume(identifiers, volumes, fadeIn, fadeOut, callback)
                        : 1101;
  }
  std::int32_t GetDynamicVolume(const std::string& identifier) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->GetDynamicVolume(identifier) : 1101;
  }
  std::int32_t ChangeAudioCategory(std::uint32_t category) override {
    auto* c = AudioCtrl();
    return c != nullptr ? c->ChangeAudioCategory(category) : 1101;
  }

 private:
  static AVCoreAudioCtrl* AudioCtrl() {
    AVContextImpl* context = AVContextImpl::Peek();
    return context != nullptr ? context->GetAudioCtrl() : nullptr;
  }
};

class AVVideoCtrlProxyImpl : public AVVideoCtrlProxy {
 public:
  std::string GetQualityTips() override {
    auto* c = VideoCtrl();
    return c != nullptr ? c->GetQualityTips() : std::string();
  }
  std::int32_t EnableCamera(std::int32_t cameraId, bool enable, AVEnableCallbackSafe* callback,
                            bool autoRequestSeat) override {
    auto* c = VideoCtrl();
    return c != nullptr ? c->EnableCamera(cameraId, enable, callback, autoRequestSeat) : 1101;
  }
  std::int32_t SwitchCamera(std::int32_t cameraId, AVSwitchCallbackSafe* callback) override {
    auto* c = VideoCtrl();
    return c != nullptr ? c->SwitchCamera(cameraId, callback) : 1101;
  }
  std::int32_t RequestRoomAVSeat(std::int32_t kind, bool flag1, bool flag2) override {
    auto* c = VideoCtrl();
    return c != nullptr ? c->RequestRoomAVSeat(kind, flag1, flag2) : 1101;
  }
  std::int32_t SetRotation(std::int32_t rotation) override {
    auto* c = VideoCtrl();
    return c != nullptr ? c->SetRotation(rotation) : 1101;
  }
  std::int32_t EnableScreen(bool enable, AVEnableCallbackSafe* callback) override {
    auto* c = VideoCtrl();
    return c != nullptr ? c->EnableScreen(enable, callback) : 1101;
  }
  void SetScreenCropRect(std::int32_t left, std::int32_t top, std::int32_t right,
                         std::int32_t bottom) override {
    if (auto* c = VideoCtrl()) c->SetScreenCropRect(left, top, right, bottom);
  }
  void SetLocalVideoPreviewCallback(AVVideoFrameHook hook) override {
    if (auto* c = VideoCtrl()) c->SetLocalVideoPreviewCallback(std::move(hook));
  }
  void SetLocalVideoPreProcessCallback(AVVideoFrameHook hook) override {
    if (auto* c = VideoCtrl()) c->SetLocalVideoPreProcessCallback(std::move(hook));
  }
  void SetRemoteVideoPreviewCallback(AVVideoFrameHook hook) override {
    if (auto* c = VideoCtrl()) c->SetRemoteVideoPreviewCallback(std::move(hook));
  }
  void SetRemoteScreenVideoPreviewCallback(AVVideoFrameHook hook) override {
    if (auto* c = VideoCtrl()) c->SetRemoteScreenVideoPreviewCallback(std::move(hook));
  }
  void SetRemoteMediaFileVideoPreviewCallback(AVVideoFrameHook hook) override {
    if (auto* c = VideoCtrl()) c->SetRemoteMediaFileVideoPreviewCallback(std::move(hook));
  }
  void SetLocalScreenVideoPreviewCallback(AVVideoFrameHook hook) override {
    if (auto* c = VideoCtrl()) c->SetLocalScreenVideoPreviewCallback(std::move(hook));
  }
  std::int32_t SetLocalCameraRawCallback(AVCameraRawHook hook) override {
    auto* c = VideoCtrl();
    return c != nullptr ? c->SetLocalCameraRawCallback(std::move(hook)) : 1101;
  }
  std::int32_t EnableExternalCapture(bool enable, bool renderLocally,
                                     AVEnableCallbackSafe* callback) override {
    auto* c = VideoCtrl();
    return c != nullptr ? c->EnableExternalCapture(enable, renderLocally, callback) : 1101;
  }
  std::int32_t FillExternalCaptureFrame(VideoFrame* frame) override {
    auto* c = VideoCtrl();
    return c != nullptr ? c->FillExternalCaptureFrame(frame) : 1101;
  }
  bool InputBeautyParam(float level) override {
    auto* c = VideoCtrl();
    return c != nullptr ? c->InputBeautyParam(level) : false;
  }
  bool InputWhiteningParam(float level) override {
    auto* c = VideoCtrl();
    return c != nullptr ? c->InputWhiteningParam(level) : false;
  }
  bool IsFrontCamera() override {
    auto* c = VideoCtrl();
    return c != nullptr ? c->IsFrontCamera() : false;
  }
  void SwitchBackground(bool background) override {
    if (auto* c = VideoCtrl()) c->SwitchBackground(background);
  }
  void SwitchDecode(bool on) override {
    if (auto* c = VideoCtrl()) c->SwitchDecode(on);
  }
  void SwitchEncode(bool on) override {
    if (auto* c = VideoCtrl()) c->SwitchEncode(on);
  }

 private:
  static AVCoreVideoCtrl* VideoCtrl() {
    AVContextImpl* context = AVContextImpl::Peek();
    return context != nullptr ? context->GetVideoCtrl() : nullptr;
  }
};

}  // namespace morvane::av
