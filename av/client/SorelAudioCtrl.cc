/*
 * Carries the application's audio calls to the engine's audio control and brings completions and
 * frames back. A call looks the engine control up through the context and falls back to a fixed
 * answer when there is none. Device and volume requests keep the caller's block under a number,
 * and the engine's completion takes it out by that number and runs it. Frames arrive on the audio
 * thread, become a record and go to the data delegate; two mutexes guard the weak handles both
 * threads use. Teardown cuts the frame path and empties the kept blocks.
 */
#include "av/client/SorelAudioCtrl.h"

#include <cstring>

#include "av/client/Proxy/AVAudioCtrlProxy.h"
#include "av/client/Proxy/AVContextProxy.h"
#include "av/client/SorelContext.h"
#include "av/client/SorelLog.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

namespace {
constexpr char kAudioFile[] = "hal/iOS/OCClient/implememt/SorelAudioCtrlImpl";
// The answer of a request whose control went before the engine answered it.
constexpr std::int32_t kAudioNoControl = 1201;
}  // namespace

// ---- adapters ----

std::int32_t AuidoDataCallback::OnAudioFrameReceived(AudioFrame* frame, std::int32_t srcType) {
  // The strong reference taken here keeps the control alive for the whole frame, even if its last
  // other owner lets go meanwhile. The lock covers only the copy, so Disarm does not wait for the
  // delegate's work.
  std::shared_ptr<SorelAudioCtrlImpl> owner;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    owner = m_owner.lock();
  }
  if (!owner) return 0;
  SorelAudioFrame record;
  if (frame != nullptr) {
    record.identifier = frame->identifier;
    record.desc.SampleRate = frame->desc.sample_rate;
    record.desc.ChannelNum = frame->desc.channel_num;
    record.desc.Bits = frame->desc.bits;
    record.timeStamp = frame->timestamp;
    // A view of exactly the frame's data; an empty frame gives an empty buffer.
    record.setBufferView(frame->data_size > 0 ? frame->data : nullptr,
                         frame->data != nullptr ? frame->data_size : 0);
  }
  return owner->onAudioCallback(&record, srcType, frame);
}

// Cuts the receiver off from the control while the engine may still hold it. A frame already past
// the lock runs to its end; the next one finds no owner.
void AuidoDataCallback::Disarm() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_owner.reset();
}

// ---- SorelAudioCtrlImpl ----

std::shared_ptr<SorelAudioCtrlImpl> SorelAudioCtrlImpl::initWithContext(
    const std::shared_ptr<SorelContextImpl>& context) {
  std::shared_ptr<SorelAudioCtrlImpl> ctrl(new SorelAudioCtrlImpl);
  ctrl->m_context = context;
  ctrl->m_outputMode = 1;
  // The receiver takes a weak handle, so it can be made only once a shared pointer owns the
  // control. A strong one would form a cycle, since the control holds a reference to the receiver.
  ctrl->m_dataReceiver = new AuidoDataCallback(ctrl);
  return ctrl;
}

SorelAudioCtrlImpl::~SorelAudioCtrlImpl() { Teardown(); }

// Reached from the context's stop and destructor and from this class's own destructor; the flag
// lets the first call do the work and turns the others into no-ops.
void SorelAudioCtrlImpl::Teardown() {
  if (m_tornDown) return;
  m_tornDown = true;
  m_context.reset();
  if (m_dataReceiver != nullptr) {
    // Disarm comes before Release because the engine may keep the receiver alive and go on
    // delivering frames to it.
    m_dataReceiver->Disarm();
    m_dataReceiver->Release();  // the engine keeps its own while registered
    m_dataReceiver = nullptr;
  }
  // The engine's completions that come later find the control torn down and do nothing; each
  // caller still waiting hears of the control's end once, after this call.
  for (auto* blocks : {&m_deviceBlocks, &m_volumeBlocks}) {
    for (SorelAudioBlock& block : blocks->TakeAll()) {
      // Microphone and speaker requests may carry no block, and calling an empty std::function
      // would throw.
      if (!block) continue;
      // The task owns the block and does not touch the control, which may be destroyed before the
      // task runs.
      PostMainThreadTask([block = std::move(block)] { block(kAudioNoControl); });
    }
  }
}

// Serves both request lists through a pointer to member. The adapter captures that pointer, the
// request number and a weak handle, so a late completion finds the right list of a living control
// or does nothing. The number also goes back through `request`, so the caller can withdraw the
// block if the engine refuses.
SorelEnableAdapter* SorelAudioCtrlImpl::KeepRequest(
    SorelRequestBlocks<SorelAudioBlock> SorelAudioCtrlImpl::*blocks, SorelAudioBlock complete,
    std::uint64_t* request) {
  *request = (this->*blocks).Keep(std::move(complete));
  std::weak_ptr<SorelAudioCtrlImpl> weak = weak_from_this();
  return new SorelEnableAdapter([weak, blocks, request = *request](bool, std::int32_t result) {
    if (auto self = weak.lock()) self->OnRequestComplete(blocks, request, result);
  });
}

// The block leaves the list before it runs, so it may start a new request itself. With microphone
// requests 1 and 2 pending, a completion for 2 takes block 2 and leaves block 1 waiting.
void SorelAudioCtrlImpl::OnRequestComplete(
    SorelRequestBlocks<SorelAudioBlock> SorelAudioCtrlImpl::*blocks, std::uint64_t request,
    std::int32_t result) {
  AV_DCHECK_MAIN_THREAD();
  if (m_tornDown) return;
  SorelAudioBlock block = (this->*blocks).Take(request);
  if (block) block(result);
}

// Looks the engine control up afresh for each call instead of storing it, because the context can
// give up its proxy while this control lives on. After Teardown the context handle is empty, so
// the answer is null.
AVAudioCtrlProxy* SorelAudioCtrlImpl::native() const {
  auto ctx = m_context.lock();
  if (!ctx || ctx->nativeContext() == nullptr) return nullptr;
  return ctx->nativeContext()->GetAudioCtrlProxy();
}

void SorelAudioCtrlImpl::pauseAudio() {
  AV_DCHECK_MAIN_THREAD();
  if (AVAudioCtrlProxy* n = native()) {
    n->PauseAudio();
  } else {
    SorelConsoleLog("no native obj!!");
  }
}

void SorelAudioCtrlImpl::resumeAudio() {
  AV_DCHECK_MAIN_THREAD();
  if (AVAudioCtrlProxy* n = native()) {
    n->ResumeAudio();
  } else {
    SorelConsoleLog("no native obj!!");
  }
}

std::int32_t SorelAudioCtrlImpl::changeAudioCategory(std::int64_t category) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  if (n == nullptr) {
    SorelConsoleLog("no native obj!!");
    return 1;
  }
  return n->ChangeAudioCategory(static_cast<std::uint32_t>(category));
}

std::string SorelAudioCtrlImpl::getQualityTips() {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  return n != nullptr ? n->GetQualityTips() : std::string("nil");
}

void SorelAudioCtrlImpl::enableExternalAudioDataInput(bool enable) {
  AV_DCHECK_MAIN_THREAD();
  if (AVAudioCtrlProxy* n = native()) {
    n->EnableExternalCap(enable);
  } else {
    SorelConsoleLog("enableExternalAudioDataInput: no native obj!!");
  }
}

std::int32_t SorelAudioCtrlImpl::fillExternalAudioFrame(const SorelAudioFrame* frame) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  if (n == nullptr) return 1;
  if (frame == nullptr) return n->FillExternalAudioFrame(nullptr, 0, 0, 0, 0);
  return n->FillExternalAudioFrame(frame->bufferData(),
                                   static_cast<std::uint32_t>(frame->bufferLength()),
                                   static_cast<std::uint32_t>(frame->desc.SampleRate),
                                   static_cast<std::uint32_t>(frame->desc.ChannelNum),
                                   static_cast<std::uint32_t>(frame->desc.Bits));
}

bool SorelAudioCtrlImpl::enableMic(bool enable, SorelAudioBlock complete) {
  AV_DCHECK_MAIN_THREAD();
  SorelConsoleLog("-(void)enalbeMic:");
  return enableDevice(&AVAudioCtrlProxy::EnableMic, enable, std::move(complete));
}

bool SorelAudioCtrlImpl::enableSpeaker(bool enable, SorelAudioBlock complete) {
  AV_DCHECK_MAIN_THREAD();
  return enableDevice(&AVAudioCtrlProxy::EnableSpeaker, enable, std::move(complete));
}

// Shared path of the microphone and speaker switches; `select` names the engine call. The request
// is kept before the engine is called, so a completion that comes during the call already finds
// its block. False means the engine refused or there is no control, and no block is left waiting.
bool SorelAudioCtrlImpl::enableDevice(bool (AVAudioCtrlProxy::*select)(bool, AVEnableCallbackSafe*),
                                      bool enable, SorelAudioBlock complete) {
  AVAudioCtrlProxy* n = native();
  if (n == nullptr || m_tornDown) return false;
  std::uint64_t request = 0;
  SorelEnableAdapter* adapter =
      KeepRequest(&SorelAudioCtrlImpl::m_deviceBlocks, std::move(complete), &request);
  bool ok = (n->*select)(enable, adapter);
  adapter->Release();
  if (!ok) m_deviceBlocks.Take(request);  // refused: no block follows
  return ok;
}

std::int32_t SorelAudioCtrlImpl::getMicState() {
  AV_DCHECK_MAIN_THREAD();
  SorelConsoleLog("-getMicState:");
  AVAudioCtrlProxy* n = native();
  return n != nullptr ? n->GetMicState() : 0;
}

std::int32_t SorelAudioCtrlImpl::getSpeakerState() {
  AV_DCHECK_MAIN_THREAD();
  SorelConsoleLog("-getSpeakerState");
  AVAudioCtrlProxy* n = native();
  return n != nullptr ? n->GetSpeakerState() : 0;
}

void SorelAudioCtrlImpl::setOutputMode(std::int64_t mode) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  if (n == nullptr) {
    SorelConsoleLog("setOutputMode: no native obj!!");
    return;
  }
  // The stored mode follows only an accepted change, so outputMode() keeps the last mode the
  // engine took, or the initial 1.
  if (n->SetAudioOutputMode(static_cast<std::uint32_t>(mode))) m_outputMode = mode;
}

std::uint32_t SorelAudioCtrlImpl::volume() {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  return n != nullptr ? n->GetMicVolume() : 0;
}

std::uint32_t SorelAudioCtrlImpl::dynamicVolume() {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  return n != nullptr ? n->GetMicDynamicVolume() : 0;
}

void SorelAudioCtrlImpl::setEnableVAD(bool enable) {
  AV_DCHECK_MAIN_THREAD();
  if (AVAudioCtrlProxy* n = native()) n->EnableVAD(enable);
}

bool SorelAudioCtrlImpl::IsVADEnable() {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  return n != nullptr && n->IsVADEnable();
}

std::uint32_t SorelAudioCtrlImpl::playVolume() {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  return n != nullptr ? n->GetPlayVolume() : 0;
}

void SorelAudioCtrlImpl::setPlayVolume(std::uint32_t volume) {
  AV_DCHECK_MAIN_THREAD();
  if (AVAudioCtrlProxy* n = native()) n->SetPlayVolume(volume);
}

bool SorelAudioCtrlImpl::enableLoopBack(bool enable) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  return n != nullptr && n->EnableLoopback(enable);
}

std::optional<std::string> SorelAudioCtrlImpl::getAudioEngineParam(const std::string& name) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  if (n == nullptr) {
    SorelConsoleLog("AVAudioCtrlProxy* no native obj!!");
    return std::nullopt;
  }
  std::string value;
  // The engine's result is not looked at: an empty value counts as no value, and the caller sees
  // std::nullopt for it just as for a missing control.
  n->GetAudioEngineParam(name, &value);
  if (value.empty()) return std::nullopt;
  return value;
}

std::int32_t SorelAudioCtrlImpl::getAudioCategory() {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  if (n == nullptr) return -1;
  std::int32_t category = 0;
  if (n->GetAudioCategory(&category) != 0) return -1;
  return category;
}

std::int32_t SorelAudioCtrlImpl::setAudioDataEventDelegate(
    std::weak_ptr<SorelAudioDataDelegate> delegate) {
  AV_DCHECK_MAIN_THREAD();
  SorelConsoleLog("setAudioDataEventDelegate,%s\n", delegate.expired() ? "NULL" : "NotNULL");
  // The audio thread reads the handle in onAudioCallback, so the swap needs the lock. An empty
  // handle clears the delegate, which is how the context ends a room.
  std::lock_guard<std::mutex> g(m_delegateMutex);
  m_audioDlg = std::move(delegate);
  return 0;
}

std::int32_t SorelAudioCtrlImpl::registerAudioDataCallback(std::int32_t type) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  if (n == nullptr || m_dataReceiver == nullptr) {
    SorelConsoleLog("ctrl is failed!");
    return 1;
  }
  // Every type registers the same receiver; the source type that comes with each frame tells them
  // apart.
  return n->RegistAudioDataCallback(type, m_dataReceiver);
}

std::int32_t SorelAudioCtrlImpl::unregisterAudioDataCallback(std::int32_t type) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  return n != nullptr ? n->UnregistAudioDataCallback(type) : 1;
}

std::int32_t SorelAudioCtrlImpl::unregisterAudioDataCallbackAll() {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  return n != nullptr ? n->UnregistAudioDataCallbackAll() : 1;
}

std::int32_t SorelAudioCtrlImpl::setAudioDataFormat(std::int32_t type, SorelAudioFrameDesc desc) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  if (n == nullptr) return 1;
  AudioFrameDesc d;
  d.sample_rate = static_cast<std::uint32_t>(desc.SampleRate);
  d.channel_num = static_cast<std::uint32_t>(desc.ChannelNum);
  d.bits = 16;  // the engine's data path is 16-bit whatever the caller asks
  d.src_type = 0;
  return n->SetAudioDataFormat(type, d);
}

SorelAudioFrameDesc SorelAudioCtrlImpl::getAudioDataFormat(std::int32_t type) {
  AV_DCHECK_MAIN_THREAD();
  SorelAudioFrameDesc out;
  AVAudioCtrlProxy* n = native();
  if (n == nullptr) return out;
  AudioFrameDesc d;
  n->GetAudioDataFormat(type, &d);
  out.SampleRate = d.sample_rate;
  out.ChannelNum = d.channel_num;
  out.Bits = d.bits;
  return out;
}

std::int32_t SorelAudioCtrlImpl::setAudioDataVolume(std::int32_t type, float volume) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  return n != nullptr ? n->SetAudioDataVolume(type, volume) : 1;
}

float SorelAudioCtrlImpl::getAudioDataVolume(std::int32_t type) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  if (n == nullptr) {
    SorelConsoleLog("getAudioDataVolume ctrl is failed!");
    return 0.0f;
  }
  float volume = 0.0f;
  n->GetAudioDataVolume(type, &volume);
  return volume;
}

std::int32_t SorelAudioCtrlImpl::SetAudioDataDBVolume(std::int32_t type, std::int32_t volume) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  return n != nullptr ? n->SetAudioDataDBVolume(type, volume) : 1;
}

std::int32_t SorelAudioCtrlImpl::getAudioDataDBVolume(std::int32_t type) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  if (n == nullptr) {
    SorelConsoleLog("getAudioDataDBVolume ctrl is failed!");
    return 0;
  }
  std::int32_t volume = 0;
  n->GetAudioDataDBVolume(type, &volume);
  return volume;
}

std::int32_t SorelAudioCtrlImpl::setVoiceType(std::int32_t type) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  return n != nullptr ? n->SetVoiceChangeType(type) : 1;
}

std::int32_t SorelAudioCtrlImpl::getDynamicVolumeById(const std::optional<std::string>& id) {
  AV_DCHECK_MAIN_THREAD();
  AVAudioCtrlProxy* n = native();
  if (n == nullptr) return -1;
  if (!id) {
    SOREL_ENGINE_LOG(kAudioFile, "identifier is nil");
    return -1;
  }
  return n->GetDynamicVolume(*id);
}

std::int32_t SorelAudioCtrlImpl::setSpeakerAudioVolume(
    const std::optional<std::vector<std::string>>& identifiers,
    const std::optional<std::vector<float>>& volumes,
    const std::optional<std::vector<float>>& timeIn,
    const std::optional<std::vector<float>>& timeOut, SorelAudioBlock complete) {
  AV_DCHECK_MAIN_THREAD();
  // Unlike the microphone and speaker switches, this call demands a block, and all four lists must
  // be present and non-empty; otherwise 1004 comes back and the engine is not asked.
  if (!identifiers || !volumes || !timeIn || !timeOut || !complete || identifiers->empty() ||
      volumes->empty() || timeIn->empty() || timeOut->empty()) {
    return 1004;
  }
  AVAudioCtrlProxy* n = native();
  if (n == nullptr || m_tornDown) {
    // Nobody would ever answer a kept completion: refuse and keep none.
    SorelConsoleLog("ctrl is failed!");
    return 1;
  }
  // Kept before the call for the same reason as in enableDevice; here 0 is the accepting answer,
  // and only then does the block follow.
  std::uint64_t request = 0;
  SorelEnableAdapter* adapter =
      KeepRequest(&SorelAudioCtrlImpl::m_volumeBlocks, std::move(complete), &request);
  std::int32_t ret = n->SetSpeakerAudioVolume(*identifiers, *volumes, *timeIn, *timeOut, adapter);
  adapter->Release();
  if (ret != 0) m_volumeBlocks.Take(request);  // refused: the return value is the answer
  return ret;
}

// Picks the delegate method by source type. 1 is the answer when there is no delegate or it does
// not take that kind of frame; otherwise the delegate's own result goes back to the engine.
std::int32_t SorelAudioCtrlImpl::onAudioCallback(SorelAudioFrame* record, std::int32_t type,
                                                 AudioFrame* raw) {
  std::shared_ptr<SorelAudioDataDelegate> delegate;
  {
    std::lock_guard<std::mutex> g(m_delegateMutex);
    delegate = m_audioDlg.lock();
  }
  if (!delegate) return 1;
  // For these three types the delegate may supply the samples, so its record is written back to
  // the engine's frame. If a 3840-byte frame is answered with 1920 bytes of the delegate's own,
  // they are copied to the start of the engine's buffer and data_size becomes 1920; a record that
  // still views the engine's buffer needs no copy.
  if (type == eMixToSend || type == eMixToPlay || type == eSyncMixtosend) {
    if (!delegate->AnswersShouInput()) return 1;
    std::int32_t result = delegate->audioDataShouInput(record, type);
    if (raw != nullptr) {
      raw->desc.sample_rate =
          record != nullptr ? static_cast<std::uint32_t>(record->desc.SampleRate) : 0;
      raw->desc.channel_num =
          record != nullptr ? static_cast<std::uint32_t>(record->desc.ChannelNum) : 0;
      std::size_t length = record != nullptr ? record->bufferLength() : 0;
      // Bytes the application supplied go into the engine's buffer when they fit in it.
      if (record != nullptr && raw->data != nullptr && record->bufferData() != raw->data &&
          length <= raw->data_size && record->bufferData() != nullptr) {
        std::memcpy(raw->data, record->bufferData(), length);
      }
      raw->data_size = static_cast<std::uint32_t>(length);
    }
    return result;
  }
  if (type == eVoiceDispose) {
    return delegate->AnswersDispose() ? delegate->audioDataDispose(record, type) : 1;
  }
  // Takes the remaining types, such as eMic and eNetStream, and any number the enum does not list.
  return delegate->AnswersComes() ? delegate->audioDataComes(record, type) : 1;
}

}  // namespace morvane::av
