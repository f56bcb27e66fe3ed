#pragma once
// A processor double for jobs and push handlers: records sends, cancels and acknowledgements
// and lets the test complete a send. Same thread as the test.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "av/engine/Include/IAVGCsProcessor.h"

namespace avengine_test {

class FakeCsProcessor final : public morvane::av::IAVGCsProcessor {
 public:
  struct Sent {
    morvane::av::tagCsCmdDataSend* send;  // one reference
    std::unique_ptr<morvane::av::IAVGCmdCodec> codec;
    bool mainThread;
    bool protobuf;
    morvane::av::IAVGCsCmdCallback* callback;  // one reference
  };
  struct Ack {
    std::uint32_t seq;
    std::uint16_t sub;
    std::uint32_t result;
    std::vector<std::uint8_t> body;
  };

  bool connected = true;
  // When set, every send is answered with this reply body inside the send call, as a completion
  // on the network thread can come before the sender's call has returned.
  std::optional<std::vector<std::uint8_t>> answerInSend;
  std::vector<Sent> sent;
  std::vector<morvane::av::IAVGCsCmdCallback*> cancelled;  // identity only
  std::vector<Ack> acks;

  ~FakeCsProcessor() override;

  bool Connect() override { return true; }
  std::uint32_t GetCsState() override { return connected ? 2 : 0; }
  bool SendCsCmd(morvane::av::tagCsCmdDataSend* send,
                 std::unique_ptr<morvane::av::IAVGCmdCodec> codec, bool mainThread,
                 morvane::av::IAVGCsCmdCallback* callback) override;
  bool SendPBCsCmd(morvane::av::tagCsCmdDataSend* send,
                   std::unique_ptr<morvane::av::IAVGCmdCodec> codec, bool mainThread,
                   morvane::av::IAVGCsCmdCallback* callback) override;
  bool CancelCsCmd(morvane::av::IAVGCsCmdCallback* callback) override;
  bool SendScPushReply(morvane::av::tagScPushPacketRecv* push,
                       morvane::av::tagScPushDataReply* reply,
                       morvane::av::IAVGCmdCodec* codec) override;
  bool SendPBPushReply(morvane::av::tagPBCmdPacket* push, morvane::av::tagScPushDataReply* reply,
                       morvane::av::IAVGCmdCodec* codec) override;

  // Completes send `i` as the processor would: decodes `replyBody` (when given) with the
  // send's codec, calls the callback object, forgets the send.
  void Complete(std::size_t i, std::int32_t eResult, const std::vector<std::uint8_t>* replyBody,
                std::int32_t nRetCode = 0);

 private:
  bool Record(morvane::av::tagCsCmdDataSend* send, std::unique_ptr<morvane::av::IAVGCmdCodec> codec,
              bool mainThread, bool protobuf, morvane::av::IAVGCsCmdCallback* callback);
};

}  // namespace avengine_test
