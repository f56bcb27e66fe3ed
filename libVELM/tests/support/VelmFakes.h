#pragma once
// Fakes for driving the audio engine's packet nodes without the graph: buffers with payload
// blocks, a node notify that hands out buffers and records downstream events, a recording event
// sink (events 3000 to 3002), the FEC decoder's 3001 handler, and a driver that pushes one
// buffer into a node and collects what one output gives.

#include <cstdint>
#include <string>
#include <vector>

#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/Parser.h"
#include "libStreamFramework/StrmCtx.h"
#include "libVELM/FECDec.h"

namespace velm_test {

using VELM_AACLIB_SDK::CDatBuf;

// A buffer (one reference for the caller) with a fresh block of `blockSize` bytes, length 0.
CDatBuf* NewBuffer(int blockSize = 4096);
// A buffer holding `bytes`; with `transportUid` the buffer carries DATBUF_FLAG_USERID.
CDatBuf* PacketBuffer(const std::string& bytes, std::uint64_t transportUid = 0,
                      std::int64_t timestamp = 0, std::int64_t mediaTime = 0);
std::string Bytes(const CDatBuf* buffer);
void ReleaseAll(std::vector<CDatBuf*>* buffers);

class FakeNotify final : public VELM_AACLIB_SDK::CParserNotify {
 public:
  struct Event {
    int pin;
    int event;
    VELM_AACLIB_SDK::FecWindowEvent window;  // event 2 of the FEC decoder
  };
  int DeliverOutput(int, CDatBuf*) override { return -1; }
  int GetOutputBuffer(int pin, CDatBuf** out) override;
  int GetInputBuffer(int, CDatBuf**) override { return -1; }
  int PullInput(int, CDatBuf*, int) override { return -1; }
  int SendUpstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int SendDownstreamEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) override;
  int GetDownstreamAvailableType(int, int, VELM_AACLIB_SDK::CParStrmType**) override { return -1; }

  int blockSize = 4096;
  bool refuseBuffers = false;
  std::vector<Event> events;
};

class RecordingSink final : public VELM_AACLIB_SDK::CParserEventNotify {
 public:
  struct Event {
    int event;
    std::intptr_t a;
    std::intptr_t b;
    bool operator==(const Event&) const = default;
  };
  int Notify(int event, std::intptr_t a, std::intptr_t b) override {
    events.push_back({event, a, b});
    return 0;
  }
  std::vector<Event> events;
};

// Receives the FEC decoder's event 3001; keeps a copy of each record.
struct Fec3001Recorder {
  struct Entry {
    int kind;
    std::vector<std::int32_t> words;  // the 25 words of a statistics record
    const void* pointer;
  };
  static int Handler(void* context, int event, void* data1, void* data2);
  std::vector<Entry> entries;
};

// ProcessInput(0, in), then ProcessOutput(outPin, new buffer) while it says more; the outputs
// (references for the caller). `inputResult` gets the ProcessInput result.
std::vector<CDatBuf*> Drive(VELM_AACLIB_SDK::CParser& node, CDatBuf* in, int outPin = 0,
                            int* inputResult = nullptr);
// Only the output side.
std::vector<CDatBuf*> Collect(VELM_AACLIB_SDK::CParser& node, int outPin = 0);
// Every output until the node has nothing (NEED_INPUT, an empty queue or a failure), ignoring
// whether it said more was ready.
std::vector<CDatBuf*> CollectAll(VELM_AACLIB_SDK::CParser& node, int outPin = 0);

}  // namespace velm_test
