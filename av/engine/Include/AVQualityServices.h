#pragma once
// The room engine's quality services as the object API reaches them by name in the component
// registry: the two-second report and the process-wide quality statistics. The engine's
// start-up part (`RegisterAVQualityServices`) registers them; a name nobody registered is the
// service being absent.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvane::av {

// The process-wide two-second quality report.
inline constexpr char kAVTwoSecondReportName[] = "TwoSecondReport";
class AVTwoSecondReport {
 public:
  virtual ~AVTwoSecondReport() = default;
  virtual void SetDir(const std::string& dir) = 0;
  virtual void SetReportMode(std::int32_t mode) {}
  // Keeps what the report has gathered (a room's exit).
  virtual void SaveData() {}
  // The user's tiny id for the report, which starts it.
  virtual void SetAppInfo(std::uint64_t tinyId) {}
};

// One member record of the quality statistics as the view requests mark it: matched by
// identifier and kind (1 camera, 2 media file, 3 screen). `value` is the member's last render
// time (wall-clock ms, 0 none); `requested` whether its render gaps are counted. Clearing
// `value` keeps a pause out of the gaps.
struct AVQualityViewRecord {
  std::string identifier;
  std::uint32_t kind = 0;
  std::int64_t value = 0;
  std::uint8_t requested = 0;
};

// The process-wide quality statistics.
inline constexpr char kAVQualityStatisticsName[] = "AVGQualityStatistics";
class AVQualityStatistics {
 public:
  virtual ~AVQualityStatistics() = default;
  virtual void SetReportMode(std::int32_t mode) = 0;
  // The room's sixteen statistics as stored: six audio values and the audio quality evaluation
  // (each × 256), six video values and the video evaluation, the big and the small audio break
  // counts. False when there are none.
  virtual bool ReadRoomStatistics(std::uint32_t values[16]) { return false; }
  // The joined-member record: a counter and a text of identifiers, each followed by "|".
  virtual void GetJoinedMembers(std::uint32_t* count, std::string* text) {}
  virtual void SetJoinedMembers(std::uint32_t count, const std::string& text) {}
  // The room's AV state as the server confirmed it: 10700 sending (state 3), 10600 (state 1).
  virtual void MarkAVState(std::uint32_t mark) {}
  // The host application's version, reported with the statistics.
  virtual void SetAppVersion(const std::string& version) {}
  // The first view the room asked for: kind 1 camera, 2 media file, 3 screen; the member's
  // identifier; the wall-clock time in ms. The member's first rendered frame of that kind turns
  // it into the wait for the first frame by view request.
  virtual void SetFirstView(std::uint32_t kind, const std::string& identifier,
                            std::uint64_t timeMs) {}
  // Runs `writer` over the member records (under the statistics' own guard: it must not call
  // out).
  virtual void ModifyViewRecords(
      const std::function<void(std::vector<AVQualityViewRecord>&)>& writer) {}

  // A room stay's figures, as the context writes them at entry, switch and exit.
  // The statistics start afresh with the application record: the application's id at the third
  // party, the user's identifier and tiny id, the SDK application id (business type 7,
  // relation type 6 and the flag 1 go with them).
  virtual void InitAppInfo(const std::string& appIdAt3rd, const std::string& identifier,
                           std::uint64_t tinyId, std::uint32_t sdkAppId) {}
  // The stay's connected mark: 2 from the start of an entry and after a failure, 1 after an
  // exit whose result was 0.
  virtual void SetConnectedMark(std::uint32_t mark) {}
  // Seconds since the epoch: the entry's completion, and the end of the stay (exit or failure).
  virtual void SetEnterTime(std::uint32_t seconds) {}
  virtual void SetExitTime(std::uint32_t seconds) {}
  // Milliseconds from the exit's start to its completion.
  virtual void SetExitDuration(std::uint32_t ms) {}
  // The SDK version, major << 24 | minor << 20 | patch << 16 | build.
  virtual void SetSdkVersion(std::uint32_t packed) {}
  // When camera video is received automatically: the time (wall-clock ms) the wait for the
  // first frame starts; the first rendered camera frame turns it into the wait by push.
  virtual void SetFirstRecvStartTime(std::uint64_t ms) {}
  // The role record: the engine scene and role, and whether the role's type is other than 2.
  virtual void SetRoleInfo(std::int32_t scene, std::int32_t role, bool notType2) {}
  // The average send and receive bit rates of the main video, then of the sub video (0 without
  // samples); false when the statistics keep none.
  virtual bool GetAverageBitrates(std::uint64_t out[4]) { return false; }
  // A feature the devices used, for the report's feature record: kinds 1 to 4 store the value
  // (1 beauty on, 2 beauty level, 3 filter uses, 4 pendant uses); 5 (voice change) and 6
  // (screen share) count calls.
  virtual void SetFeatureState(std::int32_t kind, std::uint32_t value) {}
  // Sends the stay's report.
  virtual void Report() {}
};

// The signalling channel as the quality statistics send a stay's report through it: the object
// API registers it under `kAVQualityReportChannelName`. Without one no report leaves.
inline constexpr char kAVQualityReportChannelName[] = "AVQualityReportChannel";
class AVQualityReportChannel {
 public:
  // The channel, held while this lives.
  class Sender {
   public:
    virtual ~Sender() = default;
    // Sends `bytes` as a quality report of `kind`; nobody hears the outcome.
    virtual void Send(std::int32_t kind, const std::string& bytes) = 0;
  };
  virtual ~AVQualityReportChannel() = default;
  // The process's channel for one report; null when there is none.
  virtual std::unique_ptr<Sender> Hold() = 0;
};

// Registers, when the name is free, `AVTwoSecondReport`, `AVQualityStatistics` and the room
// network processor's `IAVGCsQualityStats` over the engine's process-wide instances.
void RegisterAVQualityServices();

}  // namespace morvane::av
