/*
 * Turns session callbacks into lines of text in a shared SessionSinkLog, so a test can compare
 * plain strings. The sink formats the arguments on the thread that delivers the event, notes
 * whether that is the main thread, and appends to the log under its lock; Texts and Entries hand
 * out copies. Some callbacks also answer the engine: a push can get a reply, the CPU query gets
 * the log's numbers, and the QoS push has a value changed in place.
 */
#include "av/engine/tests/support/RecordingSessionSink.h"

#include <memory>
#include <sstream>

#include "MediaEngine/include/StatRecords.h"
#include "av/engine/Include/IAVGSessionSink.h"
#include "avbase/common/BIBuffer.h"
#include "avbase/common/MainThreadTask.h"

namespace avengine_test {

using namespace morvane::av;

// Copies only the texts, in arrival order, and clears nothing, so a second call returns the
// earlier lines again.
std::vector<std::string> SessionSinkLog::Texts() {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.text);
  return out;
}

std::vector<SessionSinkLog::Entry> SessionSinkLog::Entries() {
  std::lock_guard<std::mutex> g(mutex_);
  return entries_;
}

void SessionSinkLog::Add(std::string text, bool onMain) {
  std::lock_guard<std::mutex> g(mutex_);
  entries_.push_back({std::move(text), onMain});
}

namespace {

// Users 7 and 8 give "7,8". An empty list gives an empty string, so the event line then ends in
// its space, as in "UserJoin ".
std::string Ids(const AVGUserInfoList& users) {
  std::string out;
  for (const auto& u : users) {
    if (!out.empty()) out += ",";
    out += std::to_string(u.tinyId);
  }
  return out;
}

std::string Ids(const std::vector<std::uint64_t>& ids) {
  std::string out;
  for (auto id : ids) {
    if (!out.empty()) out += ",";
    out += std::to_string(id);
  }
  return out;
}

class RecordingSink final : public IAVGSessionSink {
 public:
  explicit RecordingSink(std::shared_ptr<SessionSinkLog> log) : log_(std::move(log)) {}

  void RoomLogic_OnStateChanged(std::uint32_t o, std::uint32_t n) override {
    Add("StateChanged " + std::to_string(o) + " " + std::to_string(n));
  }
  void RoomLogic_OnUserDelete(const AVGUserInfoList& u) override { Add("UserDelete " + Ids(u)); }
  void RoomLogic_OnUserInfoUpdate(const AVGUserInfoList& u) override {
    Add("UserInfoUpdate " + Ids(u));
  }
  void RoomLogic_OnUserJoin(const AVGUserInfoList& u) override { Add("UserJoin " + Ids(u)); }
  void RoomLogic_OnUserPosChanged(const AVGUserInfoList& u) override {
    Add("UserPosChanged " + Ids(u));
  }
  void RoomLogic_OnUserVideoStateChanged(const AVGUserInfoList& u) override {
    Add("UserVideoStateChanged " + Ids(u));
  }
  void RoomLogic_OnRecvOtherScPush(std::uint16_t subCmd, const std::uint8_t*, std::uint32_t length,
                                   CBIBuffer** reply) override {
    Add("OtherScPush " + std::to_string(subCmd) + " " + std::to_string(length));
    // With an empty pushReply, *reply is left untouched. Otherwise the caller gets a new buffer
    // filled from pushReply; the sink keeps no pointer to it, so releasing it falls to the caller.
    if (!log_->pushReply.empty() && reply != nullptr) {
      *reply = new CBIBuffer();
      (*reply)->SetBuffer(log_->pushReply.data(),
                          static_cast<std::uint32_t>(log_->pushReply.size()));
    }
  }
  void RoomLogic_QueryCpuRate(std::uint32_t* timeMs, std::uint16_t* app,
                              std::uint16_t* sys) override {
    Add("QueryCpuRate");
    if (timeMs != nullptr) *timeMs = log_->cpuTimeMs;
    if (app != nullptr) *app = log_->cpuApp;
    if (sys != nullptr) *sys = log_->cpuSys;
  }
  void RoomLogic_OnServerRefused(std::uint16_t code, std::uint32_t value) override {
    Add("ServerRefused " + std::to_string(code) + " " + std::to_string(value));
  }
  void RoomLogic_OnConnectBreakup() override { Add("ConnectBreakup"); }
  void RoomLogic_OnServerKickOut(std::uint8_t reason) override {
    Add("ServerKickOut " + std::to_string(reason));
  }
  void RoomLogic_OnSelfAudioBeSelected(bool selected) override {
    Add(std::string(selected ? "SelfAudioBeSelected 1" : "SelfAudioBeSelected 0"));
  }
  void RoomLogic_OnRecvStreamData(std::uint64_t v64, std::uint32_t v32, const std::uint8_t*,
                                  std::uint32_t length) override {
    Add("StreamData " + std::to_string(v64) + " " + std::to_string(v32) + " " +
        std::to_string(length));
  }
  void RoomLogic_OnRecvStreamData2(std::uint64_t v64, std::uint32_t v32, const std::uint8_t*,
                                   std::uint32_t length) override {
    Add("StreamData2 " + std::to_string(v64) + " " + std::to_string(v32) + " " +
        std::to_string(length));
  }
  void RoomLogic_OnUserNetStateNotify(const void*) override { Add("UserNetState"); }
  void RoomLogic_OnGroupVideoSecuritySet(std::uint8_t flag) override {
    Add("GroupVideoSecuritySet " + std::to_string(flag));
  }
  void RoomLogic_OnRoomEvent(std::uint32_t type, std::uint32_t subtype, const void* data) override {
    std::string text = "RoomEvent " + std::to_string(type) + " " + std::to_string(subtype);
    // The cast is valid only for this event type, so other types, or null data, leave just the two
    // numbers. The address is written as one integer: ip 16777343 and port 80 add " 16777343:80".
    if (type == kAVRoomEventNetworkInfo && data != nullptr) {
      const auto* info = static_cast<const AVRoomEventNetworkInfo*>(data);
      text += " " + std::to_string(info->ip) + ":" + std::to_string(info->port);
    }
    Add(text);
  }
  void RoomLogic_OnRecvIpRedirectScPush(std::u16string address, std::uint32_t type,
                                        std::uint32_t value) override {
    // Building a std::string from char16_t units keeps only the low byte of each, which is exact
    // for ASCII addresses; a unit such as 0x0141 would come out as 0x41, the letter A.
    Add("IpRedirectPush " + std::string(address.begin(), address.end()) + " " +
        std::to_string(type) + " " + std::to_string(value));
  }
  void RoomLogic_OnIpRedirectStatus(std::uint32_t error, std::uint32_t status) override {
    Add("IpRedirectStatus " + std::to_string(error) + " " + std::to_string(status));
  }
  void AudioLogic_OnDeviceStart(const std::string& id, std::uint32_t result) override {
    Add("AudioDeviceStart " + id + " " + std::to_string(result));
  }
  void AudioLogic_OnDeviceStop(const std::string& id, std::uint32_t result) override {
    Add("AudioDeviceStop " + id + " " + std::to_string(result));
  }
  void AudioLogic_OnUserSwitch(std::vector<std::uint64_t> a, std::vector<std::uint64_t> b,
                               std::vector<std::uint64_t> c,
                               std::vector<std::uint64_t> d) override {
    // The bars keep the four lists apart even when some are empty: {1,2}, {}, {3}, {} is recorded
    // as "UserSwitch 1,2||3|".
    Add("UserSwitch " + Ids(a) + "|" + Ids(b) + "|" + Ids(c) + "|" + Ids(d));
  }
  void AudioLogic_OnDetectAudioDataIssue(std::uint32_t issue) override {
    Add("AudioDataIssue " + std::to_string(issue));
  }
  void VideoLogic_OnDeviceStart(bool flag) override {
    Add(std::string(flag ? "VideoDeviceStart 1" : "VideoDeviceStart 0"));
  }
  // Records the push as the SDK reads it ("QosPush 2/48000 1:640x480@15/500"), and like the
  // education hook may, changes a value: the main video's frame rate becomes 30.
  void RoomLogic_OnRecvQosPush(const void*, void* audioQos, void* videoQos) override {
    std::ostringstream text;
    text << "QosPush";
    // Nothing checks these casts from void pointers, so the caller must pass exactly these two
    // types. A null pointer drops its part; with both null the line is just "QosPush".
    if (auto* audio = static_cast<::AudioQosParam*>(audioQos)) {
      text << " " << audio->codec_type << "/" << audio->bitrate;
    }
    if (auto* video = static_cast<AVGVideoQosPush*>(videoQos)) {
      for (int i = 0; i < 4; ++i) {
        const AVGQosStreamEntry* e = video->entries[i];
        // An absent stream is skipped while the others keep their slot number, so a push with only
        // slot 2 set adds a single part starting " 2:".
        if (e == nullptr) continue;
        text << " " << i << ":" << e->width << "x" << e->height << "@" << e->fps << "/"
             << e->further;
      }
      // Changed only after the loop has written the text, so the log shows the rate that was
      // pushed while the caller finds 30 in the entry.
      if (video->entries[1] != nullptr) video->entries[1]->fps = 30;
    }
    Add(text.str());
  }
  void RoomLogic_OnRecvCustomData(const AVRoomCustomData& data) override {
    Add("CustomData " + std::to_string(data.data));
  }

 private:
  // IsOnMainThread has to be asked here, on the thread that made the callback; asked later by the
  // reading test, it would describe the test's thread.
  void Add(std::string text) { log_->Add(std::move(text), IsOnMainThread()); }
  std::shared_ptr<SessionSinkLog> log_;
};

}  // namespace

// The sink shares ownership of the log, so a test that keeps its own pointer can still read the
// lines after ReleaseSessionSink.
IAVGSessionSink* MakeRecordingSessionSink(std::shared_ptr<SessionSinkLog> log) {
  return new RecordingSink(std::move(log));
}

void ReleaseSessionSink(IAVGSessionSink* sink) {
  if (sink != nullptr) sink->Release();
}

}  // namespace avengine_test
