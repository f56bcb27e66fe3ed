#pragma once
// A comma-separated log of SSO packets for offline analysis, "PacketsAnalyse.csv" in the data
// folder: one line per packet, "HH:mm:ss,send|recv,<command>,<length>,\r\n" (local time). Each
// line schedules a save 0.5 s later on the caller's run loop (on the writer queue when the
// caller runs on none); saves write the whole log, atomically, on one serial queue, so an older
// snapshot never replaces a newer one. The log keeps at most 1 MiB, dropping its oldest lines.
// The first save of a run replaces what an earlier run left.
//
// Thread safety: every method from any thread; the log is guarded by one lock.

#include <memory>
#include <string>

namespace platform {
class Clock;
class SerialQueue;
}  // namespace platform

namespace harl {

class PacketsAnalyseTool {
 public:
  static constexpr std::size_t kMaxOutput = 1 << 20;

  static PacketsAnalyseTool& instance();
  // `path` empty: the data folder's "PacketsAnalyse.csv"; `clock` null: the real clock.
  explicit PacketsAnalyseTool(std::string path = std::string(), platform::Clock* clock = nullptr);
  ~PacketsAnalyseTool();  // writes the saves already posted, then stops
  PacketsAnalyseTool(const PacketsAnalyseTool&) = delete;
  PacketsAnalyseTool& operator=(const PacketsAnalyseTool&) = delete;

  void analysePackets(const std::string& command, int length, bool isSend);
  void delaySaveResult();
  void saveResult();

  std::string outPutString() const;
  const std::string& outPutFilePath() const { return path_; }
  // Waits until every save posted so far has been written; the number of writes.
  int flushForTesting();

 private:
  struct State;
  std::string path_;
  platform::Clock* clock_;
  std::shared_ptr<State> state_;
  std::unique_ptr<platform::SerialQueue> writer_;
};

}  // namespace harl
