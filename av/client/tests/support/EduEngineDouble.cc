/*
 * Stands in for a room session in education tests. Commands sent to the recording sender become
 * text lines that a test reads back with Calls, while pushes and completions travel the other way,
 * through the sink and callback installed on that sender. FakeEduSession hands out its three
 * logics as counted references, and EduEngineDouble places a session and a room in the shared
 * context for its lifetime. The sender's mutex guards its log and both installed pointers.
 */
#include "av/client/tests/support/EduEngineDouble.h"

#include <thread>

#include "av/client/AVContextImpl.h"

namespace avclient_test {

namespace {

// A null pointer gives an empty string whatever n says; otherwise exactly n bytes are copied, so
// the data needs no terminator and zero bytes inside it are kept.
std::string Str(const std::uint8_t* p, std::uint32_t n) {
  return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
}

template <typename T>
void Swap(T** slot, T* value) {
  // The new reference is taken before the old one is dropped, so storing the object already in the
  // slot cannot destroy it in between.
  if (value != nullptr) value->AddRef();
  T* old = *slot;
  *slot = value;
  if (old != nullptr) old->Release();
}

}  // namespace

RecordingEmbedSender::~RecordingEmbedSender() {
  Swap(&callback_, static_cast<morvane::av::IAVEmbedCmdCallback*>(nullptr));
  Swap(&sink_, static_cast<morvane::av::IEmbedCmdSink*>(nullptr));
}

void RecordingEmbedSender::Record(std::string call) {
  std::lock_guard<std::mutex> g(mu_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> RecordingEmbedSender::Calls() {
  std::lock_guard<std::mutex> g(mu_);
  return calls_;
}

bool RecordingEmbedSender::HasCallback() {
  std::lock_guard<std::mutex> g(mu_);
  return callback_ != nullptr;
}

bool RecordingEmbedSender::HasSink() {
  std::lock_guard<std::mutex> g(mu_);
  return sink_ != nullptr;
}

void RecordingEmbedSender::SetEmbedCmdCallback(morvane::av::IAVEmbedCmdCallback* callback) {
  std::lock_guard<std::mutex> g(mu_);
  Swap(&callback_, callback);
}

void RecordingEmbedSender::SetEmbedCmdSink(morvane::av::IEmbedCmdSink* sink) {
  std::lock_guard<std::mutex> g(mu_);
  Swap(&sink_, sink);
}

#define EDU_REC(...) Record(__VA_ARGS__)
void RecordingEmbedSender::SetMicMode(std::uint64_t id, std::uint8_t mode) {
  // to_string promotes the 8-bit mode to int, so it is logged as digits and not as a character: id
  // 7 with mode 1 gives "SetMicMode 7 1".
  EDU_REC("SetMicMode " + std::to_string(id) + " " + std::to_string(mode));
}
void RecordingEmbedSender::SetHotKeySpeakType(std::uint64_t id, std::uint8_t type,
                                              std::uint32_t value) {
  EDU_REC("SetHotKeySpeakType " + std::to_string(id) + " " + std::to_string(type) + " " +
          std::to_string(value));
}
void RecordingEmbedSender::SetBanSpeak(std::uint64_t id, std::uint8_t op, std::uint32_t value) {
  EDU_REC("SetBanSpeak " + std::to_string(id) + " " + std::to_string(op) + " " +
          std::to_string(value));
}
void RecordingEmbedSender::SetBanOpenvideo(std::uint64_t id, std::uint8_t op, std::uint32_t value) {
  EDU_REC("SetBanOpenvideo " + std::to_string(id) + " " + std::to_string(op) + " " +
          std::to_string(value));
}
void RecordingEmbedSender::PlayMediaNotify(std::uint64_t id, const std::string& text) {
  EDU_REC("PlayMediaNotify " + std::to_string(id) + " [" + text + "]");
}
void RecordingEmbedSender::SynPPTUpload(std::uint64_t id, std::uint32_t value) {
  EDU_REC("SynPPTUpload " + std::to_string(id) + " " + std::to_string(value));
}
void RecordingEmbedSender::SynUploadComplete(std::uint64_t id, const std::uint8_t* name,
                                             std::uint32_t length, std::uint32_t value) {
  // The length is logged beside the text because Str hides it for a null name: a null name with
  // length 5 gives "[] 5", then the value.
  EDU_REC("SynUploadComplete " + std::to_string(id) + " [" + Str(name, length) + "] " +
          std::to_string(length) + " " + std::to_string(value));
}
void RecordingEmbedSender::SynUploadError(std::uint64_t id, const std::uint8_t* name,
                                          std::uint32_t length, std::uint32_t value) {
  EDU_REC("SynUploadError " + std::to_string(id) + " [" + Str(name, length) + "] " +
          std::to_string(length) + " " + std::to_string(value));
}
void RecordingEmbedSender::SynStopPPTShare(std::uint64_t id, std::uint32_t value) {
  EDU_REC("SynStopPPTShare " + std::to_string(id) + " " + std::to_string(value));
}
void RecordingEmbedSender::EduModeTabSwitch(std::uint64_t id, std::uint8_t tab,
                                            std::uint32_t value) {
  EDU_REC("EduModeTabSwitch " + std::to_string(id) + " " + std::to_string(tab) + " " +
          std::to_string(value));
}
void RecordingEmbedSender::ChangeEduClassState(std::uint64_t id, std::uint8_t state,
                                               std::uint32_t value) {
  EDU_REC("ChangeEduClassState " + std::to_string(id) + " " + std::to_string(state) + " " +
          std::to_string(value));
}
void RecordingEmbedSender::SendPIPState(std::uint64_t id, bool on, std::uint32_t value) {
  EDU_REC("SendPIPState " + std::to_string(id) + " " + std::to_string(on ? 1 : 0) + " " +
          std::to_string(value));
}
void RecordingEmbedSender::SetTeacherQuality(std::uint64_t id, std::uint8_t first,
                                             std::uint8_t second, std::uint16_t third) {
  EDU_REC("SetTeacherQuality " + std::to_string(id) + " " + std::to_string(first) + " " +
          std::to_string(second) + " " + std::to_string(third));
}
#undef EDU_REC

// Delivers one push to the installed sink and returns when the sink has finished with it,
// whichever thread is chosen; without a sink it does nothing.
void RecordingEmbedSender::RaisePush(std::uint16_t type, const std::string& body,
                                     const std::string& xml, bool onWorker) {
  morvane::av::IEmbedCmdSink* sink = nullptr;
  {
    std::lock_guard<std::mutex> g(mu_);
    sink = sink_;
    // The reference is taken under the lock, so a concurrent SetEmbedCmdSink cannot free the sink
    // between the read and the call.
    if (sink != nullptr) sink->AddRef();
  }
  if (sink == nullptr) return;
  // Runs with mu_ released: the mutex is not recursive, and a sink that sends a command or
  // replaces itself from OnNotify would lock it again.
  auto raise = [&] {
    sink->OnNotify(type, reinterpret_cast<const std::uint8_t*>(body.data()),
                   static_cast<std::uint32_t>(body.size()),
                   reinterpret_cast<const std::uint8_t*>(xml.data()),
                   static_cast<std::uint32_t>(xml.size()));
  };
  if (onWorker) {
    // The lambda refers to this call's locals, which the join keeps alive; a sink that waits for
    // the calling thread would therefore never return.
    std::thread(raise).join();
  } else {
    raise();
  }
  sink->Release();
}

void RecordingEmbedSender::RaiseResult(std::int32_t result, std::uint16_t type,
                                       const std::string& body, bool onWorker) {
  morvane::av::IAVEmbedCmdCallback* callback = nullptr;
  {
    std::lock_guard<std::mutex> g(mu_);
    callback = callback_;
    if (callback != nullptr) callback->AddRef();
  }
  if (callback == nullptr) return;
  auto raise = [&] {
    callback->OnCallback(result, type, reinterpret_cast<const std::uint8_t*>(body.data()),
                         static_cast<std::uint32_t>(body.size()), nullptr);
  };
  if (onWorker) {
    std::thread(raise).join();
  } else {
    raise();
  }
  callback->Release();
}

void FakeEduRoomLogic::SendEmbedCmd(std::uint16_t type, const std::uint8_t* data,
                                    std::uint32_t length,
                                    morvane::av::IAVEmbedCmdCallback* callback) {
  // The order of the tests sets the precedence: noChannel wins over wireEmbed, and a command that
  // meets neither is recorded, for example type 100 with "ab" and a callback as "SendEmbedCmd 100
  // [ab] 2 callback".
  if (noChannel) {
    AVGRoomLogic::SendEmbedCmd(type, data, length, callback);
    return;
  }
  if (wireEmbed) {
    wireEmbed(type, data, length, callback);
    return;
  }
  sender.Record("SendEmbedCmd " + std::to_string(type) + " [" + Str(data, length) + "] " +
                std::to_string(length) + (callback != nullptr ? " callback" : " none"));
}

void FakeEduRoomLogic::SetUDTV3Disabled(std::uint32_t value) {
  sender.Record("SetUDTV3Disabled " + std::to_string(value));
}

std::vector<morvane::av::AVEndpoint*> FakeEduRoom::GetEndpointList() {
  return std::vector<morvane::av::AVEndpoint*>(endpoints.begin(), endpoints.end());
}

morvane::av::AVEndpoint* FakeEduRoom::GetEndpointById(const std::string& identifier) {
  for (FakeEduEndpoint* e : endpoints)
    if (e->GetId() == identifier) return e;
  return nullptr;
}

morvane::av::AVEndpoint* FakeEduRoom::GetEndpointByVideoSrcType(std::uint32_t type) {
  // Source type 2 is the only one answered; the first endpoint with subSender set wins, and a list
  // without one gives null.
  if (type != 2) return nullptr;
  for (FakeEduEndpoint* e : endpoints)
    if (e->subSender) return e;
  return nullptr;
}

FakeEduSession::FakeEduSession()
    : roomLogic(new FakeEduRoomLogic),
      audioLogic(new FakeEduAudioLogic),
      videoLogic(new FakeEduVideoLogic) {}

FakeEduSession::~FakeEduSession() {
  DropRoomLogic();
  DropAudioLogic();
  DropVideoLogic();
}

// The out pointer is written even on failure, so the caller sees null together with false. On
// success the caller owns a new reference and must release it; the session keeps its own.
template <typename T, typename I>
bool GiveLogic(T* logic, I** out) {
  *out = logic;
  if (logic == nullptr) return false;
  logic->AddRef();
  return true;
}

bool FakeEduSession::GetRoomLogic(morvane::av::AVGRoomLogic** out) {
  return GiveLogic(roomLogic, out);
}
bool FakeEduSession::GetAudioLogic(morvane::av::AVGAudioLogic** out) {
  return GiveLogic(audioLogic, out);
}
bool FakeEduSession::GetVideoLogic(morvane::av::AVGVideoLogic** out) {
  return GiveLogic(videoLogic, out);
}
// Releases the session's reference and clears the pointer, after which GetRoomLogic answers false;
// a caller that already holds a reference keeps a live logic.
void FakeEduSession::DropRoomLogic() { Swap(&roomLogic, static_cast<FakeEduRoomLogic*>(nullptr)); }
void FakeEduSession::DropAudioLogic() {
  Swap(&audioLogic, static_cast<FakeEduAudioLogic*>(nullptr));
}
void FakeEduSession::DropVideoLogic() {
  Swap(&videoLogic, static_cast<FakeEduVideoLogic*>(nullptr));
}

EduEngineDouble::EduEngineDouble() : session(new FakeEduSession), room(new FakeEduRoom) {
  morvane::av::AVContextImpl* context = morvane::av::AVContextImpl::GetInstance();
  context->SetSession(session);
  context->SetRoom(room);
  // The state is raised last, so the session and room are in place by the time the context counts
  // as started.
  context->SetState(2);
}

EduEngineDouble::~EduEngineDouble() {
  Remove();
  session->Release();
  room->Release();
}

void EduEngineDouble::Remove() {
  morvane::av::AVContextImpl* context = morvane::av::AVContextImpl::Peek();
  if (context == nullptr) return;
  // Takes the setup down in reverse, state first, so the context is not left in state 2 without a
  // room or session. The session and room themselves stay usable until the destructor.
  context->SetState(0);
  context->SetRoom(nullptr);
  context->SetSession(nullptr);
  context->SetRoomInfo(nullptr);
}

}  // namespace avclient_test
