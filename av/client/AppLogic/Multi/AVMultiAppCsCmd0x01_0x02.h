#pragma once
// App command 0x01 (reply 0x02): the room's server list, asked before the room engine connects.
//
// Request body, big-endian:
//   size  field
//   2     relation type
//   4     request tick (monotonic milliseconds, low 32 bits)
//   2     element count (map entries, plus 1 when the extra bytes are not empty)
//   …     elements in ascending tag order, each u16 tag, u16 length, value
//   …     extra bytes as they are (already in element form)
//   4     request number (multi-request mode; 0 in single mode)
// Elements: 1 (1 byte, 1); 2 (relation id, business types 5 and 12) or 3 (relation id, business
// type 7); 4 (business type, low byte); 5 (1 byte, 1); 11 (SDK app id, when not 0); 12 (authority
// bits, 8 bytes; dropped by a redirect); 14 (1 byte: 0, 1 after a redirect); 15 (authority buffer,
// when not empty); 21 (0 when the room may be created, else 1); 22 (SDK version number); 29
// (free-flow signature, when not empty).
//
// Reply body, big-endian, every field required:
//   1     reply buffer length L, then L bytes
//   1, 1, 2, 2   read, not used
//   1     server count n, then n × (ip u32 kept in network order, port u16, TCP flag u8)
//   4     read, not used
//
// The job (single mode: one request, re-sent by the frame on time-out, up to three sends; multi
// mode: sends at 0, 1, 3, 7 and 15 s after the start, the first reply listing servers wins and
// the fifth failed answer is reported) answers the `EnterRoomCallback` given last, at most once
// per `EnterRoom` or `RedirectRoom`.
//
// States: idle (tries 0) → requesting (tries 1..5, responded 0) → idle on a reply with servers,
// the fifth failed answer, or `Reset`.
//
// Thread: the main thread; the retry timer counts on "sdk_task_default" and its firing hops back.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "av/client/AVTimer.h"
#include "av/client/AppLogic/Multi/AVMultiAppCallbacks.h"
#include "av/client/AppLogic/Multi/AVMultiAppNetworkImpl.h"

namespace morvane::av::multi::app::CsCmd0x01_0x02 {

inline constexpr std::uint16_t kRequestCmd = 0x01;
inline constexpr std::uint16_t kReplyCmd = 0x02;
inline constexpr char kServerResponseErrorText[] = "server response error";

class Request : public CsCmdRequest {
 public:
  Request() : CsCmdRequest(kRequestCmd) {}
  void SetElement(std::uint16_t tag, const std::vector<std::uint8_t>& value);
  void SetElementU8(std::uint16_t tag, std::uint8_t v);
  void SetElementU32(std::uint16_t tag, std::uint32_t v);
  void SetElementU64(std::uint16_t tag, std::uint64_t v);
  void RemoveElement(std::uint16_t tag) { elements.erase(tag); }
  bool HasElement(std::uint16_t tag) const { return elements.count(tag) != 0; }

  std::uint16_t relationType = 0;
  std::uint32_t tick = 0;
  std::map<std::uint16_t, std::vector<std::uint8_t>> elements;  // tag → encoded element
  std::string extra;
  std::uint32_t requestNumber = 0;
};

class Response : public CsCmdResponse {
 public:
  Response() : CsCmdResponse(kReplyCmd) {}
  std::vector<std::uint8_t> replyBuffer;
  std::vector<AVServerEntry> servers;
};

class Codec : public CBICmdCodecBase<Request, Response>, public CsCmdBodyEncoder {
 public:
  void EncodeBody(Request& send, CBIPack& pack) override;
  void DecodeBody(Response& reply, CBIPack& pack) override;
  bool EncodeRequest(CsCmdRequest* request, CBIBuffer* out) override {
    return Encode(static_cast<Request*>(request), out);
  }
};

class Job : public CsCmdJobT<Request, Response, Codec, EnterRoomCallback> {
 public:
  Job();
  ~Job() override;

  bool EnterRoom(EnterRoomCallback* callback);
  bool RedirectRoom(const std::vector<std::uint8_t>& authBuffer, EnterRoomCallback* callback);
  void Reset();
  void DropCallback() { SetCallback(nullptr); }

  void HandleResponse(std::uint32_t result, Response* response) override;
  void HandleError(std::int32_t result, const std::string& text) override;
  // The retry timer's event, on the main thread.
  void OnTimerMainThread(std::int32_t timerId);

  std::uint32_t GetTriesForTesting() const { return m_tries; }

 private:
  bool SendNextTimerReq();
  void ArmTimer(std::uint32_t intervalMs);
  void KillTimer();

  AVTimer* m_pTimer = nullptr;            // one reference
  AVTimerCallBack* m_pTimerTarget = nullptr;  // one reference: reaches this job weakly
  std::uint32_t m_tries = 0;
  std::uint32_t m_answers = 0;
  std::uint64_t m_startMs = 0;
  bool m_responded = false;
  std::uint32_t m_intervals[4] = {1000, 2000, 4000, 8000};
  bool m_multiRequest = false;
};

// The process-wide request number of multi-request sends (first value 1).
std::uint32_t NextRequestNumberForTesting();

}  // namespace morvane::av::multi::app::CsCmd0x01_0x02
