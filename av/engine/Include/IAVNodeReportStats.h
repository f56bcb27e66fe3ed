#pragma once
// The node report's statistics side as the room engine's statistics reach it: the media flags,
// the hello's audio pair, the delay buckets, the per-cycle audio bits, the audio timing and the
// save of the room part after each answered hello. The
// SDK's node report registers itself under `kAVNodeReportStatsName` as this interface
// (platform/ComponentRegistry.h); with none registered these figures are not reported.
//
// Thread safety: called from the room logic's task thread; the implementation guards itself.

#include <cstdint>
#include <memory>

namespace morvane::av {

inline constexpr const char* kAVNodeReportStatsName = "AVNodeReport";

class IAVNodeReportStats {
 public:
  virtual ~IAVNodeReportStats() = default;
  // 0 own audio (the own microphone), 1 own video, 2 received audio (another microphone),
  // 3 received video.
  virtual bool GetMediaFlag(std::int32_t index) = 0;
  // 2000 or 0 for own audio, 2000 or 0 for received audio.
  virtual void SetAudioPair(std::uint32_t ownAudio, std::uint32_t recvAudio) = 0;
  // Six delay buckets (≤199, ≤399, ≤599, ≤799, ≤999 ms, above), the three consecutive-large
  // maxima and the total.
  virtual void SetDelayBuckets(const std::uint32_t buckets[6], const std::uint32_t maxima[3],
                               std::uint32_t total) = 0;
  // The audio bits of one 2000-ms cycle.
  virtual void AddAudioBits(std::uint64_t encodeBits, std::uint64_t recvBits) = 0;
  virtual void GetAudioTime(std::int64_t* encodeMs, std::int64_t* decodeMs) = 0;
  // Writes a part to its file: kind 1 the room part (the hello passes 1, quiet), 2 the SDK
  // part; true when written (or when room saves are off for the rest of the stay).
  virtual bool Save(std::uint32_t kind, bool quiet) = 0;
};

// The registered report, or null.
std::shared_ptr<IAVNodeReportStats> GetAVNodeReportStats();

}  // namespace morvane::av
