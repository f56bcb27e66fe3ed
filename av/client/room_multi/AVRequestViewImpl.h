#pragma once
// The room's view requests: the members whose camera, screen or media-file video the client
// wants, each with a size class (1: 320 × 240, else 192 × 144), asked of the room logic as one
// set; on the engine's success the remote video devices follow the granted set and streams no
// longer wanted are dropped. `CancelAllView` stops every view.
//
// States: 0 idle, 1 a view list with the engine, 2 a cancel with the engine. An operation that
// arrives in state 1 or 2 waits (at most one; a newer one pushes the older out, which is answered
// 1001 "repetitive operation" on the main loop) and runs when the running one is answered.
// Every operation answers its callback once: those still held when the view goes (it goes with
// its room) are answered 1201 "room not exist" on a later turn of the main loop, and the engine's
// answer that comes after that reaches nobody.
//
// Thread: the main thread (answers of the room logic hop there).

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "av/client/AVCallbackInterfaces.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "av/client/Proxy/AVRoomProxy.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/AVThreadObjects.h"

namespace morvane::av {

class AVRequestViewImpl;

// A room-logic answer for a live view logic.
class CAVGRequestViewCallback : public IAVGRequestViewCallback {
 public:
  explicit CAVGRequestViewCallback(AVRequestViewImpl* owner);
  void OnRequestView(IAVGRequestViewCallback* self, std::int32_t result,
                     Cs0x13_0x14::tagDataReply* reply) override;

 private:
  AVWeakPtr<AVRequestViewImpl> m_owner;
};

class AVRequestViewImpl : public AVMainThreadObjectRefCount {
 public:
  AVRequestViewImpl();
  ~AVRequestViewImpl() override;

  void RequestViewList(const std::vector<std::string>& identifiers,
                       const std::vector<AVViewInfo>& views, IAVRequestViewCallback* callback);
  void CancelAllView(AVCallback* callback);
  void GetRequestViewList(std::vector<std::string>* identifiers, std::vector<AVViewInfo>* views);
  void GetRequestScreenView(std::string* identifier, AVViewInfo* view);
  void GetRequestMediaView(std::string* identifier, AVViewInfo* view);
  void SetRequestViewList(const std::vector<std::string>& identifiers,
                          const std::vector<AVViewInfo>& views);
  void SetRequestScreenView(const std::string& identifier, const AVViewInfo& view);
  void SetRequestMediaView(const std::string& identifier, const AVViewInfo& view);

  // The room logic's answer (main thread; `which` tells the two operations apart).
  void RequestView_OnCallback(IAVGRequestViewCallback* which, std::int32_t result,
                              const AVGReplyRecord* reply);
  std::int32_t GetStateForTesting() const { return m_state; }

 private:
  struct ViewSet {
    std::vector<std::string> cameraIds;
    std::vector<std::uint64_t> cameraTinyIds;
    std::vector<AVViewInfo> cameraViews;
    std::string screenId;
    std::uint64_t screenTinyId = 0;
    AVViewInfo screenView{1, 1};
    std::string mediaId;
    std::uint64_t mediaTinyId = 0;
    AVViewInfo mediaView{1, 1};
  };
  struct Waiting {
    IAVRequestViewCallback* viewCallback = nullptr;  // one reference or null
    AVCallback* cancelCallback = nullptr;            // one reference or null
    std::vector<std::string> identifiers;
    std::vector<AVViewInfo> views;
    bool request = true;
  };

  void Enqueue(Waiting waiting);
  // Answers `waiting`'s caller with (code, message) on a later turn of the main thread, whether
  // or not the view lives then; takes over its references.
  static void AnswerLater(Waiting waiting, std::int32_t code, const char* message);
  void RunWaiting();
  void OnRequestViewListCallback(std::int32_t result, const AVGReplyRecord* reply);
  void OnCancelAllViewCallback(std::int32_t result, const AVGReplyRecord* reply);
  static std::int32_t AnswerCode(std::int32_t result, const AVGReplyRecord* reply,
                                 std::string* message);
  // Ends the running view list with (code, message), answering `ids`/`views`.
  void FinishRequest(std::int32_t code, const std::string& message,
                     const std::vector<std::string>& ids, const std::vector<AVViewInfo>& views);
  void FinishCancel(std::int32_t code, const std::string& message);
  // The quality statistics of a request about to go out with `flags`: the first view (once)
  // and the members' requested marks.
  void RecordViewStatistics(std::uint32_t flags);

  CAVGRequestViewCallback* m_pRequestCallback;  // one reference
  CAVGRequestViewCallback* m_pCancelCallback;   // one reference
  IAVRequestViewCallback* m_pViewCallback = nullptr;  // one reference while state 1
  AVCallback* m_pCancelAllCallback = nullptr;         // one reference while state 2
  std::deque<Waiting> m_waiting;                      // at most one entry
  ViewSet m_requesting;
  ViewSet m_granted;
  std::int32_t m_state = 0;
  bool m_firstRequest = true;
  bool m_nodeReport = true;
};

}  // namespace morvane::av
