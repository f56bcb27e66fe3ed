#include "av/engine/tests/support/FakeCsProcessor.h"

#include "av/engine/RoomLogic/Network/PacketRecords.h"

namespace avengine_test {

using namespace morvane::av;

FakeCsProcessor::~FakeCsProcessor() {
  for (Sent& s : sent) {
    s.send->Release();
    s.callback->Release();
  }
}

bool FakeCsProcessor::Record(tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec,
                             bool mainThread, bool protobuf, IAVGCsCmdCallback* callback) {
  if (!connected || send == nullptr || callback == nullptr) return false;
  send->AddRef();
  callback->AddRef();
  sent.push_back(Sent{send, std::move(codec), mainThread, protobuf, callback});
  if (answerInSend) Complete(sent.size() - 1, EAVGCALLBACK_OK, &*answerInSend);
  return true;
}

bool FakeCsProcessor::SendCsCmd(tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec,
                                bool mainThread, IAVGCsCmdCallback* callback) {
  return Record(send, std::move(codec), mainThread, false, callback);
}

bool FakeCsProcessor::SendPBCsCmd(tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec,
                                  bool mainThread, IAVGCsCmdCallback* callback) {
  return Record(send, std::move(codec), mainThread, true, callback);
}

bool FakeCsProcessor::CancelCsCmd(IAVGCsCmdCallback* callback) {
  if (callback == nullptr) return false;
  cancelled.push_back(callback);
  for (auto it = sent.begin(); it != sent.end();) {
    if (it->callback == callback) {
      it->send->Release();
      it->callback->Release();
      it = sent.erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

bool FakeCsProcessor::SendScPushReply(tagScPushPacketRecv* push, tagScPushDataReply* reply,
                                      IAVGCmdCodec* codec) {
  if (!connected || push == nullptr || reply == nullptr) return false;
  Ack ack{push->dwSeq, reply->wSubCmdReply, reply->dwResult, {}};
  CBIBuffer body;
  if (codec != nullptr && codec->EncodeRecord(reply, &body)) {
    ack.body.assign(body.GetNativeBuf(), body.GetNativeBuf() + body.GetSize());
  }
  acks.push_back(std::move(ack));
  return true;
}

bool FakeCsProcessor::SendPBPushReply(tagPBCmdPacket*, tagScPushDataReply*, IAVGCmdCodec*) {
  return connected;
}

void FakeCsProcessor::Complete(std::size_t i, std::int32_t eResult,
                               const std::vector<std::uint8_t>* replyBody, std::int32_t nRetCode) {
  Sent s = std::move(sent.at(i));
  sent.erase(sent.begin() + static_cast<std::ptrdiff_t>(i));
  tag_pt_obj* record = nullptr;
  if (replyBody != nullptr) {
    s.codec->DecodeRecord(replyBody->data(), static_cast<std::uint32_t>(replyBody->size()), &record,
                          s.send);
  }
  auto* reply = dynamic_cast<tagCsCmdDataReply*>(record);
  if (reply != nullptr) reply->nRetCode = nRetCode;
  s.callback->OnCallback(eResult, s.send, reply);
  if (record != nullptr) record->Release();
  s.send->Release();
  s.callback->Release();
}

}  // namespace avengine_test
