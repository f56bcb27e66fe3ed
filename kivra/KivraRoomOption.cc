/*
 * Builds the ready-made room options for a host, a guest, an interacting user and an audio room.
 * Each room preset takes the audio/video part of the same name and hands it to makeRoomPreset,
 * which adds new messaging and run-time parts. The audio/video presets differ in audio category,
 * auth bits and automatic camera and microphone; makeAVPreset gives them the same values for the
 * rest.
 */
#include "kivra/KivraRoomOption.h"

namespace kivra {

namespace {

constexpr uint64_t kAllAuthBits = ~uint64_t{0};

std::shared_ptr<KivraRoomAVOption> makeAVPreset(int32_t audioCategory, uint64_t authBits,
                                                bool autoCamera, bool autoMic) {
  auto o = std::make_shared<KivraRoomAVOption>();
  o->avSupport = true;
  o->audioCategory = audioCategory;
  o->authBits = authBits;
  o->autoCamera = autoCamera;
  o->cameraPos = 0;
  o->autoMic = autoMic;
  o->autoSpeaker = true;
  o->autoHdAudio = false;
  o->videoRecvMode = 1;
  o->screenRecvMode = 1;
  return o;
}

// Takes over the given audio/video part without copying it, so a caller that keeps its own pointer
// would share that part with the option.
std::shared_ptr<KivraRoomOption> makeRoomPreset(std::shared_ptr<KivraRoomAVOption> av) {
  auto o = std::make_shared<KivraRoomOption>();
  o->avOption = std::move(av);
  o->imOption = KivraRoomIMOption::defaultRoomIMOption();
  o->rtOption = KivraRoomRunTimeOption::defaultRoomRunTimeOption();
  return o;
}

}  // namespace

std::shared_ptr<KivraRoomIMOption> KivraRoomIMOption::defaultRoomIMOption() {
  auto o = std::make_shared<KivraRoomIMOption>();
  o->imSupport = true;
  o->groupType = "AVChatRoom";
  return o;
}

std::shared_ptr<KivraRoomAVOption> KivraRoomAVOption::defaultHostLiveOption() {
  return makeAVPreset(1, kAllAuthBits, true, true);
}

std::shared_ptr<KivraRoomAVOption> KivraRoomAVOption::defaultGuestLiveOption() {
  // 0xAA is 10101010 in binary, so bits 1, 3, 5 and 7 are set and the others are clear.
  return makeAVPreset(2, 0xAA, false, false);
}

std::shared_ptr<KivraRoomAVOption> KivraRoomAVOption::defaultInteractUserLiveOption() {
  // Has the host preset's values in a separate object, so changing one result leaves the other
  // alone, while an edit to the host preset changes this one too.
  return defaultHostLiveOption();
}

std::shared_ptr<KivraRoomAVOption> KivraRoomAVOption::defaultAudioOption() {
  return makeAVPreset(0, kAllAuthBits, false, true);
}

std::shared_ptr<KivraRoomRunTimeOption> KivraRoomRunTimeOption::defaultRoomRunTimeOption() {
  auto o = std::make_shared<KivraRoomRunTimeOption>();
  o->bgMode = true;
  o->autoRequestView = true;
  return o;
}

std::shared_ptr<KivraRoomOption> KivraRoomOption::defaultHostLiveOption() {
  return makeRoomPreset(KivraRoomAVOption::defaultHostLiveOption());
}

std::shared_ptr<KivraRoomOption> KivraRoomOption::defaultGuestLiveOption() {
  return makeRoomPreset(KivraRoomAVOption::defaultGuestLiveOption());
}

std::shared_ptr<KivraRoomOption> KivraRoomOption::defaultInteractUserLiveOption() {
  return makeRoomPreset(KivraRoomAVOption::defaultInteractUserLiveOption());
}

std::shared_ptr<KivraRoomOption> KivraRoomOption::defaultAudioOption() {
  return makeRoomPreset(KivraRoomAVOption::defaultAudioOption());
}

}  // namespace kivra
