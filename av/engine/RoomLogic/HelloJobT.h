#pragma once
// What the binary and the protobuf hello jobs share (`IHelloJob` on the command job template):
// one try of 2000 ms per hello, sent without main-thread completion; resending allowed, so a new
// hello leaves while the previous one still waits; the room logic's hello callback kept for the
// whole run, so every completion reaches it, also with two hellos outstanding; the statistics
// start their next round whether or not a hello went out.
//
// Thread: `SetHelloInfo`, `CreateHelloData`, `SendHello` on the room logic's thread; completions
// on the network thread.

#include "av/engine/RoomLogic/AVGCsCmdJobT.h"
#include "av/engine/RoomLogic/HelloData.h"

namespace morvane::av {

template <typename TSend, typename TReply, typename TCodec, bool kProtobuf>
class CHelloJobT
    : public CAVGCsCmdJobT<TSend, TReply, TCodec, IHelloCallback, IHelloJob, kProtobuf> {
 public:
  bool SetHelloInfo(CHelloInfo* info) override {
    if (info == nullptr) return false;
    this->m_pHelloInfo.Assign(info);
    this->m_pHelloInfo->ResetStamp();
    this->m_bAllowResend = true;
    return true;
  }
  bool CreateHelloData(tagHelloSend** out) override {
    if (out == nullptr) return false;
    *out = new TSend;
    return true;
  }
  // False for a null record or one not made by `CreateHelloData`.
  bool SendHello(tagHelloSend* send, IHelloCallback* callback) override {
    auto* typed = dynamic_cast<TSend*>(send);
    if (typed == nullptr) return false;
    const bool ok = this->SendWithCallback(typed, /*mainThread=*/false, callback);
    if (this->m_pHelloInfo) this->m_pHelloInfo->BeginRound(send->dwTimeEnd, send->dwUTimeEnd);
    return ok;
  }

 protected:
  void HandleReplyData(std::int32_t& eResult, TSend*, TReply* reply) override {
    eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
  }
  void Callback(std::int32_t eResult, TSend* send, TReply* reply) override {
    // Kept, not taken: a second outstanding hello reaches the room logic too.
    AVObjectPtr<IHelloCallback> callback = this->PeekCallback();
    if (callback) callback->OnHelloCallback(eResult, send, reply);
  }
};

}  // namespace morvane::av
