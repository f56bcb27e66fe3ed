/*
 * Two test doubles that copy what the engine passes them into vectors, in the order of arrival, so
 * a test can check the calls afterwards. Data behind pointers is copied during the call, so no
 * record depends on the caller's memory later. The vectors are filled under the object's own `mu`.
 * A test either uses the helper methods, which take that lock themselves, or holds `mu` and reads
 * the public vectors directly.
 */
#pragma once
// Recording doubles of the media engine's outward interfaces: the room engine's sink (packets,
// frames, events, first-packet and first-decode reports, fast-control records, each with the
// name of the thread it came on; the render size it asks for can be set) and the quality
// report's counters.

#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "MediaEngine/VideoCtrl/CFramePkg.h"
#include "MediaEngine/include/IAVReportCallback.h"
#include "MediaEngine/include/IMediaEngineSink.h"

namespace lantrel_test {

// The result of the call is ignored: the buffer starts zeroed, so a failed read gives an empty
// name. Linux asks for room for at least 16 bytes.
inline std::string ThisThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Callbacks may come from several threads at once; the recording ones serialise on `mu`. A
// subclass that overrides one can still call the version here to keep the record.
class RecordingMediaSink : public IMediaEngineSink {
 public:
  struct Packet {
    std::vector<uint8_t> bytes;
    std::string thread;
  };
  struct Frame {
    uint32_t index = 0;
    int32_t format = 0;
    std::vector<uint8_t> data;
    uint32_t width = 0, height = 0;
    std::string thread;
  };
  struct FastCtrl {
    uint32_t index = 0;
    uint32_t kind = 0;
    VideoFastCtrlParam report;
  };

  // A refused packet answers 0 and is not stored, so `packets` holds the accepted ones only. The
  // thread name is read inside the callback, which is what makes it the sender's.
  int OnMESendData(const uint8_t* packet, uint32_t length, uint32_t, uint32_t) override {
    std::lock_guard<std::mutex> lock(mu);
    if (refuseSends) return 0;
    packets.push_back({std::vector<uint8_t>(packet, packet + length), ThisThreadName()});
    return 1;
  }
  // Both vectors grow under one lock, so entry i of `eventMembers` belongs to entry i of `events`.
  // A payload, when given, must point to a readable 64-bit value.
  int OnMEEvent(int32_t, int32_t code, int32_t value, const void* payload, void*) override {
    std::lock_guard<std::mutex> lock(mu);
    events.emplace_back(code, value);
    eventMembers.push_back(payload ? *static_cast<const uint64_t*>(payload) : 0);
    return 1;
  }
  // The data must be packed I420 without row padding, as the copied size depends on width and
  // height alone: 320 × 240 gives 115200 bytes.
  int OnMERecvVideoFrame(uint32_t index, int32_t format, const uint8_t* data, uint32_t width,
                         uint32_t height, uint32_t, uint32_t, uint32_t) override {
    std::lock_guard<std::mutex> lock(mu);
    frames.push_back({index, format, std::vector<uint8_t>(data, data + width * height * 3 / 2),
                      width, height, ThisThreadName()});
    return 1;
  }
  // A wanted size of 0 leaves the caller's width or height untouched. The sizes are read without
  // `mu`, so set them before the calls that should see them.
  bool OnMEQueryParam(int32_t* format, int32_t* width, int32_t* height) override {
    if (!format) return false;
    *format = 0;
    if (wantWidth && width) *width = wantWidth;
    if (wantHeight && height) *height = wantHeight;
    return true;
  }
  int OnMEPullMediaPCM(uint8_t*, uint32_t, uint32_t, uint32_t) override { return 0; }
  void OnSendFirstVideoPkgToDec(int32_t, int32_t, const uint8_t*, uint32_t, int32_t type) override {
    std::lock_guard<std::mutex> lock(mu);
    firstPackets.push_back(type);
  }
  void OnDecodeFirstVideoFrame(int32_t, int32_t result) override {
    std::lock_guard<std::mutex> lock(mu);
    firstDecodes.push_back(result);
  }
  // Without a report the call is still recorded, with an empty one, so the number of entries
  // equals the number of calls.
  bool OnMEVideoFastCtrl(uint32_t index, uint32_t kind, const void* report) override {
    std::lock_guard<std::mutex> lock(mu);
    FastCtrl f{index, kind, {}};
    if (report) f.report = *static_cast<const VideoFastCtrlParam*>(report);
    fastCtrl.push_back(f);
    return true;
  }

  // Takes `mu` itself, so it must not be called by a thread that already holds it: the mutex is
  // not recursive.
  size_t PacketCount() {
    std::lock_guard<std::mutex> lock(mu);
    return packets.size();
  }
  size_t FrameCount() {
    std::lock_guard<std::mutex> lock(mu);
    return frames.size();
  }

  bool refuseSends = false;  // guarded by mu: the room's sender refuses every packet
  // The render size asked for (0: the picture's own).
  int32_t wantWidth = 0;
  int32_t wantHeight = 0;

  // Guards `refuseSends` and the vectors below. Hold it while iterating, since a callback may grow
  // a vector and move its elements.
  std::mutex mu;
  std::vector<Packet> packets;
  std::vector<Frame> frames;
  std::vector<std::pair<int32_t, int32_t>> events;
  std::vector<uint64_t> eventMembers;  // the 64-bit payload of each event, 0 without one
  std::vector<int32_t> firstPackets;
  std::vector<int32_t> firstDecodes;
  std::vector<FastCtrl> fastCtrl;
};

// Decode values and resolutions share one vector, which keeps their order relative to each other;
// encode timers and encode values are kept apart, so their relative order is lost.
class RecordingReport : public morvane::av::IAVReportCallback {
 public:
  // (member, stream, kind, value) of the per-member counters; resolution classes as kind −1.
  using DecodeValue = std::tuple<uint64_t, int32_t, int32_t, uint32_t>;
  void SetDecodeReportValue(uint64_t member, int32_t stream, int32_t kind,
                            uint32_t value) override {
    std::lock_guard<std::mutex> lock(mu);
    decodeValues.emplace_back(member, stream, kind, value);
  }
  void SetDecodeTimer(uint64_t, int32_t, int32_t, bool) override {}
  void SetDecodeResolution(uint64_t member, int32_t stream, uint32_t cls) override {
    std::lock_guard<std::mutex> lock(mu);
    decodeValues.emplace_back(member, stream, -1, cls);
  }
  // The values of one kind, in order.
  std::vector<uint32_t> DecodeValues(int32_t kind) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<uint32_t> out;
    for (const DecodeValue& v : decodeValues)
      if (std::get<2>(v) == kind) out.push_back(std::get<3>(v));
    return out;
  }
  void SetEncodeTimer(uint32_t channel, uint32_t index, bool start) override {
    std::lock_guard<std::mutex> lock(mu);
    timers.emplace_back(channel, index, start);
  }
  void SetEncodeReportValue(uint32_t channel, uint32_t index, uint32_t value) override {
    std::lock_guard<std::mutex> lock(mu);
    values.emplace_back(channel, index, value);
  }
  // Returns a copy, so the caller can inspect it without the lock while more calls arrive.
  std::vector<std::tuple<uint32_t, uint32_t, bool>> Timers() {
    std::lock_guard<std::mutex> lock(mu);
    return timers;
  }

  std::mutex mu;
  std::vector<std::tuple<uint32_t, uint32_t, bool>> timers;
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> values;
  std::vector<DecodeValue> decodeValues;
};

}  // namespace lantrel_test
