#pragma once
// Recording doubles of the media engine's outward interfaces: the room engine's sink (packets,
// frames, events, first-packet and first-decode reports, fast-control records, each with the
// name of the thread it came on) and the quality report's counters.

#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "av/client/data_report/node_report/IAVReportCallback.h"
#include "av/engine/Include/IMediaEngineSink.h"

namespace lantrel_test {

inline std::string ThisThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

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
  };

  int OnMESendData(const uint8_t* packet, uint32_t length, uint32_t, uint32_t) override {
    std::lock_guard<std::mutex> lock(mu);
    packets.push_back({std::vector<uint8_t>(packet, packet + length), ThisThreadName()});
    return 1;
  }
  int OnMEEvent(int32_t, int32_t code, int32_t value, const void*, void*) override {
    std::lock_guard<std::mutex> lock(mu);
    events.emplace_back(code, value);
    return 1;
  }
  int OnMERecvVideoFrame(uint32_t index, int32_t format, const uint8_t* data, uint32_t width,
                         uint32_t height, uint32_t, uint32_t, uint32_t) override {
    std::lock_guard<std::mutex> lock(mu);
    frames.push_back({index, format, std::vector<uint8_t>(data, data + width * height * 3 / 2),
                      width, height});
    return 1;
  }
  bool OnMEQueryParam(int32_t* format, int32_t*, int32_t*) override {
    if (!format) return false;
    *format = 0;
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
  bool OnMEVideoFastCtrl(uint32_t index, uint32_t kind, const void*) override {
    std::lock_guard<std::mutex> lock(mu);
    fastCtrl.emplace_back(index, kind);
    return true;
  }

  size_t PacketCount() {
    std::lock_guard<std::mutex> lock(mu);
    return packets.size();
  }

  std::mutex mu;
  std::vector<Packet> packets;
  std::vector<Frame> frames;
  std::vector<std::pair<int32_t, int32_t>> events;
  std::vector<int32_t> firstPackets;
  std::vector<int32_t> firstDecodes;
  std::vector<std::pair<uint32_t, uint32_t>> fastCtrl;
};

class RecordingReport : public morvane::av::IAVReportCallback {
 public:
  void SetDecodeReportValue(uint64_t, int32_t, int32_t, uint32_t) override {}
  void SetDecodeTimer(uint64_t, int32_t, int32_t, bool) override {}
  void SetDecodeResolution(uint64_t, int32_t, uint32_t) override {}
  void SetEncodeTimer(uint32_t channel, uint32_t index, bool start) override {
    std::lock_guard<std::mutex> lock(mu);
    timers.emplace_back(channel, index, start);
  }
  void SetEncodeReportValue(uint32_t channel, uint32_t index, uint32_t value) override {
    std::lock_guard<std::mutex> lock(mu);
    values.emplace_back(channel, index, value);
  }
  std::vector<std::tuple<uint32_t, uint32_t, bool>> Timers() {
    std::lock_guard<std::mutex> lock(mu);
    return timers;
  }

  std::mutex mu;
  std::vector<std::tuple<uint32_t, uint32_t, bool>> timers;
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> values;
};

}  // namespace lantrel_test
