#pragma once
// The push handler template: every binary push family of the room protocol is one handler made
// from `CAVGScPushHandlerT`. `ProcessScPush` decodes the push body with a fresh family codec,
// lets the family react (`HandleRecvData`, which reaches the sink), then acknowledges the push
// once through the processor, when the family asked for it and the processor still lives. A
// body that does not decode is dropped: no reaction, no acknowledgement.
//
// The processor is held weakly: a handler never keeps a processor alive, and one whose
// processor is gone still handles pushes but acknowledges none.
//
// Thread: the thread that delivers the push; no lock of its own.

#include "av/engine/Include/IAVGCsProcessor.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "avbase/common/AVObjectPtr.h"

namespace morvane::av {

template <typename TRecv, typename TReply, typename TCodec, typename ISink,
          typename Base = AVObject>
class CAVGScPushHandlerT : public Base {
 public:
  void SetCsProcessor(IAVGCsProcessor* processor) {
    if (processor != nullptr) m_wpCsProcessor.Reset(processor);
  }
  void SetSink(ISink* sink) { m_pSink.Assign(sink); }

  // True when the push decoded.
  bool ProcessScPush(tagScPushPacketRecv* push) {
    if (push == nullptr) return false;
    TCodec codec;
    tag_pt_obj* decoded = nullptr;
    const bool ok =
        codec.DecodeRecord(push->bufBody.m_pData, push->bufBody.m_uLength, &decoded, nullptr);
    TRecv* recv = dynamic_cast<TRecv*>(decoded);
    if (!ok || recv == nullptr) {
      if (decoded != nullptr) decoded->Release();
      return false;
    }
    auto* reply = new TReply;
    if (HandleRecvData(recv, reply)) {
      AVObjectPtr<IAVGCsProcessor> processor = m_wpCsProcessor.Lock();
      if (processor) processor->SendScPushReply(push, reply, &codec);
    }
    reply->Release();
    recv->Release();
    return true;
  }

 protected:
  // The family's reaction; true asks for the acknowledgement.
  virtual bool HandleRecvData(TRecv* recv, TReply* reply) = 0;

  AVWeakPtr<IAVGCsProcessor> m_wpCsProcessor;
  AVObjectPtr<ISink> m_pSink;
};

}  // namespace morvane::av
