#pragma once
// A room-engine double for the education extension: a session with a room logic (a recording
// embedded-command channel that raises pushes and completions on a chosen thread, network
// figures), an audio logic (the three microphone switches, QoS and statistics fixtures), a video
// logic (encode and decode fixtures) and a room with endpoints; installed into the real
// context, which is then started (state 2) with that room and session.
//
// Thread safety: the recorders are guarded; the fixtures are set before use.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "MediaEngine/include/StatRecords.h"
#include "av/client/Proxy/AVEndpoint.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "av/engine/Include/AVEmbedCmd.h"

namespace avclient_test {

class RecordingEmbedSender : public morvane::av::IEmbedSubCmdSender {
 public:
  ~RecordingEmbedSender();
  void SetEmbedCmdCallback(morvane::av::IAVEmbedCmdCallback* callback) override;
  void SetEmbedCmdSink(morvane::av::IEmbedCmdSink* sink) override;
  void SetMicMode(std::uint64_t id, std::uint8_t mode) override;
  void SetHotKeySpeakType(std::uint64_t id, std::uint8_t type, std::uint32_t value) override;
  void SetBanSpeak(std::uint64_t id, std::uint8_t op, std::uint32_t value) override;
  void SetBanOpenvideo(std::uint64_t id, std::uint8_t op, std::uint32_t value) override;
  void PlayMediaNotify(std::uint64_t id, const std::string& text) override;
  void SynPPTUpload(std::uint64_t id, std::uint32_t value) override;
  void SynUploadComplete(std::uint64_t id, const std::uint8_t* name, std::uint32_t length,
                         std::uint32_t value) override;
  void SynUploadError(std::uint64_t id, const std::uint8_t* name, std::uint32_t length,
                      std::uint32_t value) override;
  void SynStopPPTShare(std::uint64_t id, std::uint32_t value) override;
  void EduModeTabSwitch(std::uint64_t id, std::uint8_t tab, std::uint32_t value) override;
  void ChangeEduClassState(std::uint64_t id, std::uint8_t state, std::uint32_t value) override;
  void SendPIPState(std::uint64_t id, bool on, std::uint32_t value) override;
  void SetTeacherQuality(std::uint64_t id, std::uint8_t first, std::uint8_t second,
                         std::uint16_t third) override;

  // Raise a 0x64 push or a command completion through what the extension installed: on this
  // thread, or on a new thread that is joined before returning (`onWorker`).
  void RaisePush(std::uint16_t type, const std::string& body, const std::string& xml,
                 bool onWorker);
  void RaiseResult(std::int32_t result, std::uint16_t type, const std::string& body, bool onWorker);

  std::vector<std::string> Calls();
  void Record(std::string call);
  bool HasCallback();
  bool HasSink();

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
  morvane::av::IAVEmbedCmdCallback* callback_ = nullptr;  // one reference
  morvane::av::IEmbedCmdSink* sink_ = nullptr;            // one reference
};

class FakeEduRoomLogic : public morvane::av::AVGRoomLogic {
 public:
  std::uint32_t GetRoomState() override { return 3; }
  morvane::av::IEmbedSubCmdSender* GetEmbedCmdSender() override {
    if (noChannel) return nullptr;
    return wireSender != nullptr ? wireSender : &sender;
  }
  void SendEmbedCmd(std::uint16_t type, const std::uint8_t* data, std::uint32_t length,
                    morvane::av::IAVEmbedCmdCallback* callback) override;
  void SetUDTV3Disabled(std::uint32_t value) override;
  bool GetNetStat(morvane::av::AVGNetStat* out) override {
    *out = net;
    return true;
  }
  RecordingEmbedSender sender;
  morvane::av::AVGNetStat net;
  // A room logic without an embedded-command channel: no sender, and raw commands get the
  // port's own refusal.
  bool noChannel = false;
  // When set, the class-control commands go to this sender and the raw ones to `wireEmbed` (a
  // real room logic's, so that their bytes reach a server) instead of being recorded.
  morvane::av::IEmbedSubCmdSender* wireSender = nullptr;
  std::function<void(std::uint16_t, const std::uint8_t*, std::uint32_t,
                     morvane::av::IAVEmbedCmdCallback*)>
      wireEmbed;
};

class FakeEduAudioLogic : public morvane::av::AVGAudioLogic {
 public:
  void EnableAEC(bool on) override { Note("aec", on, &aec); }
  void EnableNS(bool on) override { Note("ns", on, &ns); }
  void EnableMicAGC(bool on) override { Note("agc", on, &agc); }
  bool IsAECEnabled() override { return aec; }
  bool IsNSEnabled() override { return ns; }
  bool IsMicAGCEnabled() override { return agc; }
  bool GetAudioQosParam(::AudioQosParam* out) override {
    *out = qos;
    return true;
  }
  bool GetAudioStat(::AudioStat* out, std::int32_t mode) override {
    statMode = mode;
    *out = stat;
    return true;
  }
  bool aec = false, ns = false, agc = false;
  std::vector<std::string> calls;
  ::AudioQosParam qos;
  ::AudioStat stat;
  std::int32_t statMode = -1;

 private:
  void Note(const char* what, bool on, bool* flag) {
    calls.push_back(std::string(what) + (on ? " on" : " off"));
    *flag = on;
  }
};

class FakeEduVideoLogic : public morvane::av::AVGVideoLogic {
 public:
  bool GetEncodeStat(::VideoEncStat* out, std::uint32_t* w, std::uint32_t* h) override {
    *out = enc;
    *w = capWidth;
    *h = capHeight;
    return true;
  }
  bool GetDecodeStat(std::uint64_t tinyId, ::VideoDecStat* out) override {
    *out = decode[tinyId];
    return true;
  }
  bool GetSubDecodeStat(std::uint64_t tinyId, ::VideoDecStat* out) override {
    *out = subDecode[tinyId];
    return true;
  }
  ::VideoEncStat enc;
  std::uint32_t capWidth = 0, capHeight = 0;
  std::map<std::uint64_t, ::VideoDecStat> decode;
  std::map<std::uint64_t, ::VideoDecStat> subDecode;
};

class FakeEduEndpoint : public morvane::av::AVEndpoint {
 public:
  FakeEduEndpoint(std::string id, std::uint64_t tinyId) : id_(std::move(id)), tinyId_(tinyId) {}
  std::string GetId() const override { return id_; }
  std::uint64_t GetTinyId() const override { return tinyId_; }
  bool IsLinkedRoomUser() const override { return false; }
  bool HasAudio() const override { return false; }
  bool HasCameraVideo() const override { return camera; }
  bool HasScreenVideo() const override { return false; }
  bool HasMediaVideo() const override { return media; }
  bool MuteAudio(bool) override { return false; }
  bool camera = false;
  bool media = false;
  bool subSender = false;  // sends the sub stream (video source type 2)

 private:
  std::string id_;
  std::uint64_t tinyId_;
};

class FakeEduRoom : public morvane::av::AVCoreRoomMulti {
 public:
  bool IsInited() override { return true; }
  std::vector<morvane::av::AVEndpoint*> GetEndpointList() override;
  morvane::av::AVEndpoint* GetEndpointById(const std::string& identifier) override;
  morvane::av::AVEndpoint* GetEndpointByVideoSrcType(std::uint32_t type) override;
  std::vector<FakeEduEndpoint*> endpoints;  // owned by the test
};

class FakeEduSession : public morvane::av::AVGSession {
 public:
  FakeEduSession();
  ~FakeEduSession() override;
  bool GetRoomLogic(morvane::av::AVGRoomLogic** out) override;
  bool GetAudioLogic(morvane::av::AVGAudioLogic** out) override;
  bool GetVideoLogic(morvane::av::AVGVideoLogic** out) override;
  // Null a logic to make the session answer false for it.
  FakeEduRoomLogic* roomLogic;    // one reference or null
  FakeEduAudioLogic* audioLogic;  // one reference or null
  FakeEduVideoLogic* videoLogic;  // one reference or null
  void DropRoomLogic();
  void DropAudioLogic();
  void DropVideoLogic();
};

// Puts the double into the real context: state 2, its room and session; `Remove` takes them
// out again and stops the context (state 0).
class EduEngineDouble {
 public:
  EduEngineDouble();
  ~EduEngineDouble();
  void Remove();
  FakeEduSession* session;  // one reference
  FakeEduRoom* room;        // one reference
};

}  // namespace avclient_test
