#pragma once
// Doubles of what the audio device layer reaches: the context's audio view (whose device
// reports, like the real context's, reach the audio device manager on the main loop), the
// room's audio logic (capture and playout start and stop on a thread of their own and report to
// the context; the engine's data interface calls the registered functions from its own thread),
// and the audio engine op (switches on a worker thread, reported to its sink). `AudNeighbours`
// makes and registers the context view and the op factory, and removes them again.
//
// Thread safety: every recorder from any thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "av/client/AVAudioPorts.h"
#include "av/client/Proxy/AVRoomPorts.h"

namespace avclient_test {

class AudFakeContext;

class AudFakeLogic : public morvane::av::AVGAudioLogic {
 public:
  explicit AudFakeLogic(AudFakeContext* context) : context_(context) {}
  ~AudFakeLogic() override;

  void EnumDevice(morvane::av::IAVGEnumDeviceCallback*) override { Note("EnumDevice"); }
  void StartRecord() override { Stream("StartRecord", "\\audio\\mic", 1); }
  void StopRecord() override { Stream("StopRecord", "\\audio\\mic", 2); }
  void StartPlay() override { Stream("StartPlay", "\\audio\\player", 1); }
  void StopPlay() override { Stream("StopPlay", "\\audio\\player", 2); }
  bool GetMicVolume(std::uint32_t* out) override;
  bool SetMicVolume(std::uint32_t volume) override;
  bool GetSpeakerVolume(std::uint32_t* out) override;
  bool SetSpeakerVolume(std::uint32_t volume) override;
  void SetAudioOutputMode(std::uint32_t mode) override { Note("output " + std::to_string(mode)); }
  std::int32_t SetAudioCategory(std::uint32_t category) override;
  std::int32_t GetCurrentAudioCategory() override { return category; }
  std::int32_t GetAudioCategory(std::int32_t* out) override {
    *out = category;
    return 0;
  }
  bool GetMemberTimeStamp(std::uint64_t tinyId, std::uint64_t* out, bool byMember) override;
  std::uint32_t GetDynamicVolume(std::uint64_t tinyId) override;
  std::int32_t SetVoiceChangeType(std::uint32_t type) override;
  bool GetAudioStat(::AudioStat* out, std::int32_t mode) override;
  bool GetAudioQosParam(::AudioQosParam* out) override;
  void GetEngineStat(char* buffer, std::uint32_t size) override;
  std::int32_t SetSpeakerAudioVolume(const std::vector<std::uint64_t>& tinyIds,
                                     const std::vector<float>& volumes,
                                     const std::vector<float>& timeIns,
                                     const std::vector<float>& timeOuts) override;
  std::int32_t RegistAudioDataCallback(std::uint32_t source, morvane::av::AVGAudioDataFunction fn,
                                       void* user) override;
  std::int32_t UnregistAudioDataCallback(std::uint32_t source,
                                         morvane::av::AVGAudioDataFunction fn) override;
  std::int32_t SetAudioDataVolume(std::uint32_t source, morvane::av::AVGAudioDataFunction fn,
                                  float volume) override;
  std::int32_t FillExternalAudioFrame(const std::uint8_t* data, std::uint32_t length,
                                      std::uint32_t rate, std::uint32_t channels,
                                      std::uint32_t bits) override;

  // Hands one block of `source` to every registered function from a thread of its own and
  // waits; the length the functions left, and the last result.
  struct Block {
    std::uint32_t length = 0;
    std::int32_t result = 0;
    int calls = 0;
  };
  Block Deliver(std::uint32_t source, std::vector<std::uint8_t>& data, std::uint64_t tinyId = 0);
  // Starts delivering blocks of `source` from a thread of its own until `StopFeeding`.
  void StartFeeding(std::uint32_t source);
  void StopFeeding();
  std::size_t Registered(std::uint32_t source);

  std::vector<std::string> Calls();
  // Scripts: the code each stream report carries, whether stream calls report at all.
  std::atomic<std::int32_t> streamCode{0};
  std::atomic<bool> report{true};
  std::atomic<std::int32_t> category{1};
  std::atomic<std::int32_t> speakerVolumeCode{0};
  std::uint32_t micVolume = 0, speakerVolume = 0;
  std::map<std::uint64_t, std::uint64_t> stamps;  // by tiny id (0: the local clock)
  ::AudioStat* stat = nullptr;                    // borrowed; null: zeroes
  // Waits for the stream threads to have reported.
  void Join();

 private:
  void Stream(const char* call, const char* device, int oper);
  void Note(const std::string& line);
  AudFakeContext* context_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::thread> threads_;
  std::map<std::uint32_t, std::vector<std::pair<morvane::av::AVGAudioDataFunction, void*>>>
      functions_;
  std::thread feeder_;
  std::atomic<bool> feeding_{false};
};

class AudFakeContext : public morvane::av::AVAudioContext {
 public:
  bool IsContextStarted() override { return started; }
  bool IsRoomEntered() override { return started && entered; }
  bool IsInRoom() override { return started && inRoom; }
  bool GetAudioLogic(morvane::av::AVGAudioLogic** out) override;
  bool HasSession() override { return session; }
  morvane::av::AVAudioDeviceMgrImpl* AcquireAudioDeviceMgr() override;
  // The context's handlers of the logic's reports (any thread; the manager posts itself).
  void AudioLogic_OnDevice(int oper, const std::string& deviceId, std::int32_t code);

  std::atomic<bool> started{true}, entered{true}, inRoom{true}, session{true};
  std::mutex mu;
  AudFakeLogic* logic = nullptr;                     // borrowed; guarded by mu
  morvane::av::AVAudioDeviceMgrImpl* mgr = nullptr;  // borrowed; guarded by mu
};

// An audio op that switches on a thread of its own and reports to its sink.
class AudFakeOp : public morvane::av::AVAudioOpPort {
 public:
  ~AudFakeOp() override;
  bool init(std::uint32_t category, morvane::av::IAudioOpSinkPort* sink) override;
  void uninit() override;
  void uninit_simple() override;
  bool IsInited() override { return engine_; }
  void SetSink(morvane::av::IAudioOpSinkPort* sink) override;
  void enableMic(bool enable) override { Switch(true, enable); }
  void enableSpeaker(bool enable) override { Switch(false, enable); }
  bool enableLoopback(bool enable) override { return engine_; }
  std::int32_t setVoiceChangeType(std::uint32_t type) override { return engine_ ? 0 : 1; }
  std::int32_t CanChangeAudioCategory() override { return 1; }
  std::int32_t ChangeAudioCategory(std::uint32_t) override { return 1; }
  // Waits for the switch threads.
  void Join();
  std::vector<std::string> Calls();

 private:
  void Switch(bool mic, bool enable);
  std::mutex mu_;
  std::atomic<bool> engine_{false};
  morvane::av::AVObjectPtr<morvane::av::IAudioOpSinkPort> sink_;  // guarded by mu_
  std::vector<std::string> calls_;
  std::vector<std::thread> threads_;
};

class AudFakeOpFactory : public morvane::av::AVAudioOpFactory {
 public:
  morvane::av::AVAudioOpPort* CreateAudioOp() override;
  AudFakeOp* last = nullptr;  // borrowed: the latest op made
};

struct AudNeighbours {
  AudNeighbours();
  ~AudNeighbours();
  std::shared_ptr<AudFakeContext> context;
  std::shared_ptr<AudFakeOpFactory> ops;
  AudFakeLogic* logic;  // one reference; set as the context's logic
  // Removes the logic from the context (the room's audio logic is gone).
  void DropLogic();
};

}  // namespace avclient_test
