#pragma once
// Delivers a binary push body to a fresh push handler of a family, as the room logic's dispatch
// does, against a recording processor (`FakeCsProcessor` records the acknowledgements).

#include <cstdint>

#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/tests/support/FakeCsProcessor.h"
#include "av/engine/tests/support/WireBytes.h"

namespace avengine_test {

inline morvane::av::tagScPushPacketRecv* PushOf(std::uint16_t sub, const Bytes& body) {
  auto* push = new morvane::av::tagScPushPacketRecv;
  push->wSubCmd = sub;
  push->dwSeq = 0x500 + sub;
  push->bufBody.SetData(body.data(), static_cast<std::uint32_t>(body.size()));
  return push;
}

// True when the push decoded; `sink` may be null.
template <typename Handler, typename Sink>
bool Deliver(FakeCsProcessor* processor, Sink* sink, std::uint16_t sub, const Bytes& body) {
  auto* handler = new Handler;
  handler->SetCsProcessor(processor);
  if (sink != nullptr) handler->SetSink(sink);
  morvane::av::tagScPushPacketRecv* push = PushOf(sub, body);
  const bool ok = handler->ProcessScPush(push);
  push->Release();
  handler->Release();
  return ok;
}

}  // namespace avengine_test
