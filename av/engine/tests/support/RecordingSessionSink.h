#pragma once
// A recording session sink for the room engine's session (`IAVGSessionSink`, which the AV SDK
// implements above the engine).
//
// Each event is recorded as one line ("StateChanged 1 3", "UserJoin 7,8", "StreamData 5 2 9")
// with whether it came on the main thread. Thread safety: any thread (a lock guards the log).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace morvane::av {
class IAVGSessionSink;
class CBIBuffer;
}  // namespace morvane::av

namespace avengine_test {

struct SessionSinkLog {
  struct Entry {
    std::string text;
    bool onMain = false;
  };
  std::vector<std::string> Texts();
  std::vector<Entry> Entries();
  void Add(std::string text, bool onMain);
  // Answers a push (sink 7) with these bytes as the reply; empty: no reply.
  std::vector<std::uint8_t> pushReply;
  // The CPU query's answer (time ms, application and system CPU).
  std::uint32_t cpuTimeMs = 0;
  std::uint16_t cpuApp = 0, cpuSys = 0;

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// A sink writing to `log` (kept alive by the sink); the caller's reference.
morvane::av::IAVGSessionSink* MakeRecordingSessionSink(std::shared_ptr<SessionSinkLog> log);
void ReleaseSessionSink(morvane::av::IAVGSessionSink* sink);

}  // namespace avengine_test
