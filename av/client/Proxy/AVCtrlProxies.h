#pragma once
// The audio and video control proxies the context proxy owns for its whole life and hands to
// the API layer. Each call looks up the current context (`AVContextProxyImpl::GetCurrentContext`)
// and its control at the moment of the call, takes a reference on the control for the call
// (handed out under the context's lock, so a control the context releases meanwhile stays
// alive until the call returns), forwards, and releases it; without a context or control it
// answers the operation's fixed default. The audio proxy sends the microphone, speaker,
// loopback, voice change and category to the context's audio wrapper while no room is entered.
//
// Thread: the caller's (the main thread); the controls check the thread themselves.

#include <string>
#include <utility>
#include <vector>

#include "av/client/Proxy/AVAudioCtrlProxy.h"
#include "av/client/Proxy/AVVideoCtrlProxy.h"

namespace morvane::av {

class AVAudioCtrlProxyImpl : public AVAudioCtrlProxy {
 public:
  void PauseAudio() override;
  void ResumeAudio() override;
  std::uint32_t GetMicVolume() override;
  void SetMicVolume(std::uint32_t volume) override;
  std::uint32_t GetMicDynamicVolume() override;
  std::uint32_t GetSpeakerVolume() override;
  void SetSpeakerVolume(std::uint32_t volume) override;
  std::uint32_t GetSpeakerDynamicVolume() override;
  bool EnableMic(bool enable, AVEnableCallbackSafe* callback) override;
  bool EnableSpeaker(bool enable, AVEnableCallbackSafe* callback) override;
  std::int32_t GetMicState() override;
  std::int32_t GetSpeakerState() override;
  bool SetAudioOutputMode(std::uint32_t mode) override;
  std::int32_t FillExternalAudioFrame(const std::uint8_t* data, std::uint32_t length,
                                      std::uint32_t sampleRate, std::uint32_t channels,
                                      std::uint32_t bits) override;
  void EnableExternalCap(bool enable) override;
  bool IsEnableExternalCap() override;
  std::int32_t EnableExternalRnd(bool enable) override;
  bool IsEnableExternalRnd() override;
  std::int32_t ExternalPullRndBuffer(std::uint8_t* data, std::uint32_t length,
                                     std::uint32_t sampleRate, std::uint32_t channels,
                                     std::uint32_t bits) override;
  std::string GetQualityTips() override;
  bool EnableLoopback(bool enable) override;
  void GetAudioEngineParam(const std::string& name, std::string* value) override;
  std::int32_t RegistAudioDataCallback(std::int32_t type,
                                       IAVAudioFrameReceivedDelegate* receiver) override;
  std::int32_t UnregistAudioDataCallback(std::int32_t type) override;
  std::int32_t UnregistAudioDataCallbackAll() override;
  std::int32_t SetAudioDataFormat(std::int32_t type, AudioFrameDesc desc) override;
  std::int32_t GetAudioDataFormat(std::int32_t type, AudioFrameDesc* desc) override;
  std::int32_t SetAudioDataVolume(std::int32_t type, float volume) override;
  std::int32_t GetAudioDataVolume(std::int32_t type, float* volume) override;
  std::int32_t SetAudioDataDBVolume(std::int32_t type, std::int32_t volume) override;
  std::int32_t GetAudioDataDBVolume(std::int32_t type, std::int32_t* volume) override;
  std::int32_t GetAudioCategory(std::int32_t* category) override;
  std::int32_t SetVoiceChangeType(std::int32_t type) override;
  void EnableVAD(bool enable) override;
  bool IsVADEnable() override;
  std::uint32_t GetPlayVolume() override;
  void SetPlayVolume(std::uint32_t volume) override;
  std::int32_t SetSpeakerAudioVolume(const std::vector<std::string>& identifiers,
                                     const std::vector<float>& volumes,
                                     const std::vector<float>& fadeIn,
                                     const std::vector<float>& fadeOut,
                                     AVEnableCallbackSafe* callback) override;
  std::int32_t GetDynamicVolume(const std::string& identifier) override;
  std::int32_t ChangeAudioCategory(std::uint32_t category) override;
};

class AVVideoCtrlProxyImpl : public AVVideoCtrlProxy {
 public:
  std::string GetQualityTips() override;
  std::int32_t EnableCamera(std::int32_t cameraId, bool enable, AVEnableCallbackSafe* callback,
                            bool autoRequestSeat) override;
  std::int32_t SwitchCamera(std::int32_t cameraId, AVSwitchCallbackSafe* callback) override;
  std::int32_t RequestRoomAVSeat(std::int32_t kind, bool flag1, bool flag2) override;
  std::int32_t SetRotation(std::int32_t rotation) override;
  std::int32_t EnableScreen(bool enable, AVEnableCallbackSafe* callback) override;
  void SetScreenCropRect(std::int32_t left, std::int32_t top, std::int32_t right,
                         std::int32_t bottom) override;
  void SetLocalVideoPreviewCallback(AVVideoFrameHook hook) override;
  void SetLocalVideoPreProcessCallback(AVVideoFrameHook hook) override;
  void SetRemoteVideoPreviewCallback(AVVideoFrameHook hook) override;
  void SetRemoteScreenVideoPreviewCallback(AVVideoFrameHook hook) override;
  void SetRemoteMediaFileVideoPreviewCallback(AVVideoFrameHook hook) override;
  void SetLocalScreenVideoPreviewCallback(AVVideoFrameHook hook) override;
  std::int32_t SetLocalCameraRawCallback(AVCameraRawHook hook) override;
  std::int32_t EnableExternalCapture(bool enable, bool renderLocally,
                                     AVEnableCallbackSafe* callback) override;
  std::int32_t FillExternalCaptureFrame(VideoFrame* frame) override;
  bool InputBeautyParam(float level) override;
  bool InputWhiteningParam(float level) override;
  bool IsFrontCamera() override;
  void SwitchBackground(bool background) override;
  void SwitchDecode(bool on) override;
  void SwitchEncode(bool on) override;
  std::int32_t GetCameraNum() override;
};

}  // namespace morvane::av
