/*
 * Runs a room's view requests and cancels against the room logic, one operation at a time. A
 * request is checked, reduced to members that publish the wanted video, kept in `m_requesting` and
 * sent; the engine's answer comes back through CAVGRequestViewCallback, which moves it to the main
 * thread. On success `m_requesting` is compared with `m_granted` to update the remote video
 * devices and receive channels, then replaces it. A nonzero `m_state` makes newcomers wait. The
 * order at the end matters: the finishing step returns the state to 0 and answers the caller, and
 * RunWaiting then starts what waited.
 */
#include "av/client/room_multi/AVRequestViewImpl.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "av/client/AVContextImpl.h"
#include "av/client/AVUtil.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/SorelLog.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr char kViewFile[] = "av_request_view_impl";
constexpr char kViewInvalidArgument[] = "invalid argument";
constexpr char kViewDeviceNotExist[] = "device not exist";
constexpr char kViewCmd[] = "(0x13_0x14)";

// A device of the context's video device manager by name (referenced), or null.
AVCoreRemoteVideoDevice* ViewDevice(const char* name) {
  AVContextImpl* context = AVContextImpl::Peek();
  return context != nullptr ? context->AcquireRemoteVideoDevice(name) : nullptr;
}

// On success `*out` carries a reference that the caller adopts or releases. Without a context
// `*out` is not written, so callers set it to null first; one of them ignores the result and tests
// the pointer.
bool ViewRoomLogic(AVGRoomLogic** out) {
  AVContextImpl* context = AVContextImpl::Peek();
  return context != nullptr && context->GetRoomLogic(out);
}

// The number serves as the path's id and, in ViewPathStart, also as the id of its first node.
constexpr std::uint32_t kViewPath = 22000;

// Opens the view path: reset, then its first node.
void ViewPathStart() {
  auto recorder = platform::ComponentRegistry::instance().get<AVNodeRecorder>(kAVNodeRecordName);
  if (!recorder) return;
  recorder->ResetNodeInfo(kViewPath);
  recorder->RecordNodeInfo(kViewPath, 22000, 0, 0);
}

// Closes the view path with the answer's code; a complete path goes to the node report, then
// the path starts over.
void ViewPathEnd(std::int32_t code) {
  auto& registry = platform::ComponentRegistry::instance();
  auto recorder = registry.get<AVNodeRecorder>(kAVNodeRecordName);
  if (!recorder) return;
  recorder->RecordNodeInfo(kViewPath, 22999, code, 0);
  if (auto report = registry.get<AVNodeReport>(kAVNodeReportName)) {
    // This has to read the recorder before the reset below. When no report component is
    // registered, the path is still reset.
    ReportCompleteNodePath(*recorder, *report, kViewPath);
  }
  recorder->ResetNodeInfo(kViewPath);
}

// May return null; both callers test the result and then leave the statistics alone.
std::shared_ptr<AVQualityStatistics> ViewStatistics() {
  auto stats = platform::ComponentRegistry::instance().get<AVQualityStatistics>(
      kAVQualityStatisticsName);
  if (!stats) SOREL_ENGINE_LOG(kViewFile, "AVGQualityStatistics::GetInstance failed");
  return stats;
}

}  // namespace

// The owner is held weakly because the view itself owns a reference to this callback; a strong one
// here would form a cycle that keeps both alive.
CAVGRequestViewCallback::CAVGRequestViewCallback(AVRequestViewImpl* owner) : m_owner(owner) {}

void CAVGRequestViewCallback::OnRequestView(IAVGRequestViewCallback* self, std::int32_t result,
                                            Cs0x13_0x14::tagDataReply* engineReply) {
  // Locking yields a strong reference for the length of this call, so the view cannot go away
  // halfway. If it is already gone, the answer is dropped here.
  AVObjectPtr<AVRequestViewImpl> owner = m_owner.Lock();
  if (!owner) return;
  AVGReplyRecord storage;
  const AVGReplyRecord* reply = ReplyRecordOf(result, engineReply, &storage);
  // The posted task runs after this function has returned, when `storage` on this stack no longer
  // exists, so the record is copied by value. The optional keeps "no reply" distinct from an empty
  // reply, which AnswerCode treats differently.
  std::optional<AVGReplyRecord> copy;
  if (reply != nullptr) copy = *reply;
  if (IsOnMainThread()) {
    owner->RequestView_OnCallback(self, result, reply);
    return;
  }
  AVMainThreadTaskSchedule* schedule = nullptr;
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return;
  // The lambda holds the raw view pointer, not a reference, and the task is made by the view's own
  // MakeAsynCall. `self` is passed along just to be compared with the view's two callback
  // pointers.
  AVRequestViewImpl* target = owner.Get();
  schedule->PostTask(target, target->MakeAsynCall("RequestView_OnCallback", [target, self, result,
                                                                            copy] {
    target->RequestView_OnCallback(self, result, copy ? &*copy : nullptr);
  }));
  schedule->Release();
}

// Two objects of the same class are made so that the pointer handed back with an answer tells
// whether it belongs to a view list or to a cancel.
AVRequestViewImpl::AVRequestViewImpl()
    : m_pRequestCallback(new CAVGRequestViewCallback(this)),
      m_pCancelCallback(new CAVGRequestViewCallback(this)) {
  SOREL_ENGINE_LOG(kViewFile, "AVRequestViewImpl::AVRequestViewImpl. this = %p",
                   static_cast<void*>(this));
}

AVRequestViewImpl::~AVRequestViewImpl() {
  DetachAsynCalls();
  SOREL_ENGINE_LOG(kViewFile, "AVRequestViewImpl::~AVRequestViewImpl. this = %p",
                   static_cast<void*>(this));
  // The view goes with its room: the operation with the engine (whose answer now reaches
  // nobody) and the one waiting behind it still hear once, on a later turn.
  Waiting running;
  // The exchange moves the held reference into `running`, and AnswerLater takes it over from
  // there. At most one of the two callbacks is set, since one operation runs at a time; with none
  // running both are null and AnswerLater posts nothing.
  running.viewCallback = std::exchange(m_pViewCallback, nullptr);
  running.cancelCallback = std::exchange(m_pCancelAllCallback, nullptr);
  running.identifiers = m_requesting.cameraIds;
  running.views = m_requesting.cameraViews;
  AnswerLater(std::move(running), AV_ERR_ROOM_NOT_EXIST, kAVTextRoomNotExist);
  for (Waiting& w : m_waiting)
    AnswerLater(std::move(w), AV_ERR_ROOM_NOT_EXIST, kAVTextRoomNotExist);
  m_waiting.clear();
  m_pRequestCallback->Release();
  m_pCancelCallback->Release();
}

// Takes over the references in `waiting`. With A waiting and B arriving, the queue grows to two, A
// is taken from the front and answered later, and B stays. Requests and cancels share the queue,
// so a cancel can push out a request and the other way round.
void AVRequestViewImpl::Enqueue(Waiting waiting) {
  m_waiting.push_back(std::move(waiting));
  if (m_waiting.size() < 2) return;
  // The older waiting operation is pushed out; its caller still hears of it, on a later turn.
  Waiting old = std::move(m_waiting.front());
  m_waiting.pop_front();
  AnswerLater(std::move(old), AV_ERR_REPETITIVE_OPERATION, kAVTextRepetitiveOperation);
}

void AVRequestViewImpl::AnswerLater(Waiting waiting, std::int32_t code, const char* message) {
  AVObjectPtr<IAVRequestViewCallback> view;
  // Adopt takes over the reference the entry already holds. The lambda then keeps its own smart
  // pointers, so the callback lives until the posted task is done with it.
  view.Adopt(waiting.viewCallback);
  AVObjectPtr<AVCallback> cancel;
  cancel.Adopt(waiting.cancelCallback);
  // The destructor relies on this exit when no operation was running.
  if (!view && !cancel) return;
  // Posted to the main thread, not to the view: the answer does not depend on the view living.
  PostMainThreadTask([view, cancel, ids = std::move(waiting.identifiers),
                      views = std::move(waiting.views), code, text = std::string(message)] {
    if (view) view->OnComplete(ids, views, code, text);
    if (cancel) cancel->OnComplete(code, text);
  });
}

// Must be called after FinishRequest or FinishCancel, when the state is back to 0. If the answered
// caller has already started another operation from its callback, the entry taken here simply goes
// back to waiting.
void AVRequestViewImpl::RunWaiting() {
  if (m_waiting.empty()) return;
  // The entry leaves the queue before it runs, because the call below may itself answer a caller
  // or queue an operation and so change `m_waiting`.
  Waiting next = std::move(m_waiting.front());
  m_waiting.pop_front();
  if (next.request) {
    RequestViewList(next.identifiers, next.views, next.viewCallback);
    // The operation took its own reference if it kept the callback, so the one held for waiting is
    // given back here.
    if (next.viewCallback != nullptr) next.viewCallback->Release();
  } else {
    CancelAllView(next.cancelCallback);
    if (next.cancelCallback != nullptr) next.cancelCallback->Release();
  }
}

void AVRequestViewImpl::RequestViewList(const std::vector<std::string>& identifiers,
                                        const std::vector<AVViewInfo>& views,
                                        IAVRequestViewCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kViewFile, "******RequestViewList. count = %d, complete_callback = %p. ",
                   static_cast<int>(identifiers.size()), static_cast<void*>(callback));
  // The checks below do not stop at the first failure; a later one overwrites the code. Empty
  // identifiers outside a room give AV_ERR_INVALID_ARGUMENT, but if the room logic is missing as
  // well, the answer is AV_ERR_ROOM_NOT_EXIST.
  std::int32_t code = AV_OK;
  std::string message = kAVTextUnknownError;
  if (!IsRoomEntered()) {
    SOREL_ENGINE_LOG(kViewFile, "ERROR. AV_ERR_ROOM_NOT_EXIST.");
    code = AV_ERR_ROOM_NOT_EXIST;
    message = kAVTextRoomNotExist;
  }
  if (identifiers.empty() || callback == nullptr || identifiers.size() != views.size()) {
    SOREL_ENGINE_LOG(kViewFile, "ERROR. AV_ERR_INVALID_ARGUMENT.");
    code = AV_ERR_INVALID_ARGUMENT;
    message = kViewInvalidArgument;
  }
  AVGRoomLogic* logic = nullptr;
  if (!ViewRoomLogic(&logic)) {
    SOREL_ENGINE_LOG(kViewFile, "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
    code = AV_ERR_ROOM_NOT_EXIST;
    message = kAVTextRoomNotExist;
  }
  AVObjectPtr<AVGRoomLogic> logicHold;
  logicHold.Adopt(logic);
  // Failed checks are answered directly within this call, before any state changes, so a running
  // operation is not disturbed.
  if (code != AV_OK) {
    if (callback == nullptr) {
      SOREL_ENGINE_LOG(kViewFile, "callback is NULL");
      return;
    }
    callback->OnComplete(identifiers, views, code, message);
    return;
  }
  // The caller's lists are copied, since they need not outlive this call. When the entry runs it
  // comes through this function again, so the checks above are repeated against the room as it is
  // then.
  if (m_state != 0) {
    SOREL_ENGINE_LOG(kViewFile, m_state == 2 ? "ERROR. AV_ERR_EXCLUSIVE_OPERATION."
                                             : "ERROR. AV_ERR_REPETITIVE_OPERATION.");
    Waiting w;
    w.viewCallback = TryAddRef(callback);
    w.identifiers = identifiers;
    w.views = views;
    w.request = true;
    Enqueue(std::move(w));
    return;
  }
  // From here on the operation is the running one: it ends through FinishRequest, either below or
  // when the engine's answer arrives.
  m_requesting = ViewSet();
  m_state = 1;
  m_pViewCallback = TryAddRef(callback);

  OpenIdManager* ids = nullptr;
  const bool haveIds = OpenIdManager::GetInstance(&ids);
  AVContextImpl* context = AVContextImpl::Peek();
  AVCoreRoomMulti* core = nullptr;
  if (context != nullptr) context->AcquireRoom(&core);
  // With no room, or a room of another class, this is null; no endpoint is then found and every
  // identifier is skipped.
  auto* room = dynamic_cast<AVRoomMultiImpl*>(core);
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    const std::string& id = identifiers[i];
    const AVViewInfo& view = views[i];
    const std::uint64_t tinyId = haveIds ? ids->IdentifierToTinyId(id) : 0;
    AVEndpointImpl* endpoint = room != nullptr ? room->GetEndpointById(id) : nullptr;
    // The member has to publish the kind of video asked for. A source type other than 1, 2 or 3
    // needs just an existing endpoint and is handled as a camera below.
    const bool publishes =
        endpoint != nullptr && ((view.video_src_type == 1 && endpoint->HasCameraVideo()) ||
                                (view.video_src_type == 2 && endpoint->HasScreenVideo()) ||
                                (view.video_src_type == 3 && endpoint->HasMediaVideo()) ||
                                (view.video_src_type != 1 && view.video_src_type != 2 &&
                                 view.video_src_type != 3));
    if (!publishes) {
      SOREL_ENGINE_LOG(kViewFile,
                       "ERROR. endpoint == NULL || !(endpoint->HasCameraVideo() || "
                       "endpoint->HasScreenVideo()). identifier = %s.",
                       id.c_str());
      continue;
    }
    // Screen and media have one slot each, so a later entry replaces an earlier one. Cameras form
    // a list in which the first entry for an identifier wins: asking for A large and then A small
    // keeps A large. The three camera vectors are filled together and share their index.
    if (view.video_src_type == 2) {
      m_requesting.screenId = id;
      m_requesting.screenTinyId = tinyId;
      m_requesting.screenView = view;
    } else if (view.video_src_type == 3) {
      m_requesting.mediaId = id;
      m_requesting.mediaTinyId = tinyId;
      m_requesting.mediaView = view;
    } else if (std::find(m_requesting.cameraIds.begin(), m_requesting.cameraIds.end(), id) ==
               m_requesting.cameraIds.end()) {
      m_requesting.cameraIds.push_back(id);
      m_requesting.cameraTinyIds.push_back(tinyId);
      m_requesting.cameraViews.push_back(view);
    }
  }
  if (haveIds) ids->Release();
  if (core != nullptr) core->Release();

  const bool otherRequesting = m_requesting.screenTinyId != 0 || m_requesting.mediaTinyId != 0;
  const bool otherGranted = m_granted.screenTinyId != 0 || m_granted.mediaTinyId != 0;
  // Flags are 7 when a screen or media view is asked for, with or without cameras; 3 when just
  // cameras are asked for but a screen or media view was granted before; and 1 when cameras are
  // all there is on both sides.
  std::uint32_t flags = 7;
  std::vector<AVGRequestViewItem> entries;
  // Nothing left after the filter means that no identifier had the video asked for, and the
  // request ends without reaching the engine. Passing this point guarantees a camera, a screen or
  // a media view, which RecordViewStatistics depends on.
  if (m_requesting.cameraTinyIds.empty()) {
    if (!otherRequesting) {
      SOREL_ENGINE_LOG(kViewFile,
                       "******ERROR. RequestViewList failed. "
                       "requesting_camera_tiny_id_list_.size() == 0 && requesting_screen_tiny_id_ "
                       "== 0.");
      FinishRequest(AV_ERR_INVALID_ARGUMENT, kViewInvalidArgument, identifiers, views);
      return;
    }
  } else {
    flags = otherRequesting ? 7 : otherGranted ? 3 : 1;
    // Cameras alone are listed as entries. A screen or media view reaches the engine through the
    // flags, so a request for just a screen sends an empty list with flags 7.
    for (std::size_t i = 0; i < m_requesting.cameraTinyIds.size(); ++i) {
      AVGRequestViewItem item;
      item.tinyId = m_requesting.cameraTinyIds[i];
      const bool large = m_requesting.cameraViews[i].size_type == 1;
      item.size1 = large ? 240 : 144;
      item.size2 = large ? 320 : 192;
      entries.push_back(item);
    }
  }
  RecordViewStatistics(flags);
  // The path is opened again for each request sent until an answer closes it; after that
  // `m_nodeReport` is false and later requests are not recorded.
  if (m_nodeReport) ViewPathStart();
  // True means the answer will come through `m_pRequestCallback`, and the state stays 1 until
  // then. False means the request was not taken, so the caller is answered right here.
  if (logic->RequestViewList(entries, flags, m_pRequestCallback)) {
    SOREL_ENGINE_LOG(kViewFile, "******RequestViewListing...");
    return;
  }
  SOREL_ENGINE_LOG(kViewFile, "******ERROR. RequestViewList failed.");
  FinishRequest(AV_ERR_FAILED, kAVTextUnknownError, identifiers, views);
}

void AVRequestViewImpl::FinishRequest(std::int32_t code, const std::string& message,
                                      const std::vector<std::string>& ids,
                                      const std::vector<AVViewInfo>& views) {
  // State, set and callback are cleared before the caller is told, so that it can start a new
  // operation from inside OnComplete. As `m_requesting` is emptied first, `ids` and `views` must
  // not refer to its members.
  m_state = 0;
  m_requesting = ViewSet();
  IAVRequestViewCallback* callback = m_pViewCallback;
  m_pViewCallback = nullptr;
  if (callback == nullptr) {
    SOREL_ENGINE_LOG(kViewFile, "callback is NULL");
    return;
  }
  callback->OnComplete(ids, views, code, message);
  callback->Release();
}

// Maps the engine's result to an SDK code and text: 0 is success, -1 is a failure explained by the
// reply if there is one, and other values count as a timeout. For example, -1 without a reply
// gives AV_ERR_SERVER_FAILED, while 1 gives AV_ERR_TIMEOUT.
std::int32_t AVRequestViewImpl::AnswerCode(std::int32_t result, const AVGReplyRecord* reply,
                                           std::string* message) {
  SOREL_ENGINE_LOG(kViewFile, "result = %d, pDataReply = %p.", result,
                   static_cast<const void*>(reply));
  if (result == 0) {
    message->clear();
    return AV_OK;
  }
  if (result == -1) {
    SOREL_ENGINE_LOG(kViewFile, "ERROR. EAVGCALLBACK_FAIL.");
    if (reply == nullptr) {
      SOREL_ENGINE_LOG(kViewFile, "ERROR. result = %d, pDataReply == NULL.", result);
      *message = kAVTextServerResponseError;
      return AV_ERR_SERVER_FAILED;
    }
    std::string text;
    std::int32_t code = ErrorBase::ServerErrorToSdkError(
        reply->retCode, kViewCmd, reply->msg.empty() ? kAVTextUnknownError : reply->msg, &text);
    if (code == AV_OK) {
      // A failed exchange whose reply names no error is still a failure.
      code = AV_ERR_SERVER_FAILED;
      text = kAVTextServerResponseError;
    }
    *message = text;
    return code;
  }
  SOREL_ENGINE_LOG(kViewFile, "ERROR. AV_ERR_TIMEOUT.");
  *message = kAVTextTimeout;
  return AV_ERR_TIMEOUT;
}

void AVRequestViewImpl::RequestView_OnCallback(IAVGRequestViewCallback* which,
                                               std::int32_t result, const AVGReplyRecord* reply) {
  AV_DCHECK_MAIN_THREAD();
  // A pointer that matches neither callback is ignored.
  if (which == m_pRequestCallback) {
    OnRequestViewListCallback(result, reply);
  } else if (which == m_pCancelCallback) {
    OnCancelAllViewCallback(result, reply);
  }
}

void AVRequestViewImpl::OnRequestViewListCallback(std::int32_t result,
                                                  const AVGReplyRecord* reply) {
  std::string message;
  const std::int32_t code = AnswerCode(result, reply, &message);
  SOREL_ENGINE_LOG(kViewFile, "ret_code = %d.", code);
  // Has to be read before FinishRequest empties the set.
  const bool requesting = !m_requesting.cameraTinyIds.empty() ||
                          m_requesting.screenTinyId != 0 || m_requesting.mediaTinyId != 0;
  if (m_nodeReport && requesting) {
    // Cleared whatever the code is, so a view object reports its path for one answer, be it a
    // success or a failure.
    m_nodeReport = false;
    ViewPathEnd(code);
  }
  AVContextImpl* context = AVContextImpl::Peek();
  AVGVideoLogic* video = nullptr;
  // The video logic is fetched just to see whether the room is still there; its reference is given
  // back at once below.
  if (context == nullptr || !context->GetVideoLogic(&video)) {
    SOREL_ENGINE_LOG(kViewFile, "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
    // The room went while the engine worked on the request: its caller, and the one waiting
    // behind it, still hear once.
    const ViewSet asked = m_requesting;
    FinishRequest(AV_ERR_ROOM_NOT_EXIST, kAVTextRoomNotExist, asked.cameraIds, asked.cameraViews);
    RunWaiting();
    return;
  }
  video->Release();
  if (code == AV_OK) {
    AVCoreRemoteVideoDevice* camera = ViewDevice(kAVRemoteVideoDevice);
    if (camera == nullptr) {
      SOREL_ENGINE_LOG(kViewFile, "ERROR. AV_ERR_DEVICE_NOT_EXIST. device == NULL.");
      const ViewSet asked = m_requesting;
      FinishRequest(AV_ERR_DEVICE_NOT_EXIST, kViewDeviceNotExist, asked.cameraIds,
                    asked.cameraViews);
      RunWaiting();
      return;
    }
    // New members are added before dropped ones are removed. With A and B granted and B and C
    // asked for, B and C are added, B is then passed over, and A is removed and has its receive
    // channel cleared.
    for (std::uint64_t t : m_requesting.cameraTinyIds) camera->AddRenderTinyId(t);
    AVGRoomLogic* logic = nullptr;
    // The result may be ignored because `logic` starts as null. Without the logic the device is
    // still updated and just the channel clearing is left out.
    ViewRoomLogic(&logic);
    for (std::uint64_t t : m_granted.cameraTinyIds) {
      if (std::find(m_requesting.cameraTinyIds.begin(), m_requesting.cameraTinyIds.end(), t) !=
          m_requesting.cameraTinyIds.end())
        continue;
      camera->RemoveRenderTinyId(t);
      if (logic != nullptr) logic->ClearRecvChn(t, 2);
    }
    camera->Release();
    if (logic != nullptr) {
      // Clears the channel when a screen was granted and none is asked for now. A change from one
      // member to another is left to SetRenderTinyId below; media follows the same rule.
      if (m_granted.screenTinyId != 0 && m_requesting.screenTinyId == 0)
        logic->ClearRecvChn(m_granted.screenTinyId, 7);
      if (m_granted.mediaTinyId != 0 && m_requesting.mediaTinyId == 0) {
        logic->ClearRecvChn(m_granted.mediaTinyId, 7);
        SOREL_ENGINE_LOG(kViewFile, "cancel play media %llu",
                         static_cast<unsigned long long>(m_granted.mediaTinyId));
      }
      logic->Release();
    }
    // Must come after the comparisons above, which need the earlier granted set.
    m_granted = m_requesting;
    // The first pass handles the screen and the second the media file; a kind that was not asked
    // for is passed over.
    for (int k = 0; k < 2; ++k) {
      const std::uint64_t t = k == 0 ? m_requesting.screenTinyId : m_requesting.mediaTinyId;
      if (t == 0) continue;
      AVCoreRemoteVideoDevice* device =
          ViewDevice(k == 0 ? kAVRemoteScreenVideoDevice : kAVRemoteMediaFileVideoDevice);
      if (device == nullptr) {
        SOREL_ENGINE_LOG(kViewFile, "ERROR. AV_ERR_DEVICE_NOT_EXIST. device == NULL.");
        const ViewSet asked = m_requesting;
        FinishRequest(AV_ERR_DEVICE_NOT_EXIST, kViewDeviceNotExist, asked.cameraIds,
                      asked.cameraViews);
        RunWaiting();
        return;
      }
      device->SetRenderTinyId(t);
      device->Release();
    }
  }
  // The receive channels the views open: main and small camera, or the sub video.
  if (AVQualityReport* report = AVQualityReport::GetInstance()) {
    if (!m_requesting.cameraIds.empty()) {
      report->SetRecvPkgStatus(0, 1);
      report->SetRecvPkgStatus(1, 1);
    } else if (m_requesting.screenTinyId != 0 || m_requesting.mediaTinyId != 0) {
      report->SetRecvPkgStatus(2, 1);
    }
  }
  // The answer lists what was sent, not what the caller passed in: cameras first, then the screen,
  // then media. A request for S's screen and A's camera is answered as A, S, and skipped
  // identifiers are missing from it.
  std::vector<std::string> ids = m_requesting.cameraIds;
  std::vector<AVViewInfo> views = m_requesting.cameraViews;
  if (m_requesting.screenTinyId != 0) {
    ids.push_back(m_requesting.screenId);
    views.push_back(m_requesting.screenView);
  }
  if (m_requesting.mediaTinyId != 0) {
    ids.push_back(m_requesting.mediaId);
    views.push_back(m_requesting.mediaView);
  }
  if (code != AV_OK) {
    SOREL_ENGINE_LOG(kViewFile, "******ERROR. RequestViewList failed. ret_code = %d.", code);
  } else {
    SOREL_ENGINE_LOG(kViewFile, "******RequestViewList OK. identifier count = %d",
                     static_cast<int>(ids.size()));
  }
  // The state must be 0 before RunWaiting, or the waiting operation would find this one still
  // running and be queued again.
  FinishRequest(code, message, ids, views);
  RunWaiting();
}

void AVRequestViewImpl::CancelAllView(AVCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kViewFile, "******CancelAllView. complete_callback = %p, ",
                   static_cast<void*>(callback));
  // Without a callback the cancel is not carried out at all, and the views stay as they are.
  if (callback == nullptr) {
    SOREL_ENGINE_LOG(kViewFile, "ERROR. AV_ERR_INVALID_ARGUMENT.");
    return;
  }
  if (m_state != 0) {
    SOREL_ENGINE_LOG(kViewFile, m_state == 1 ? "ERROR. AV_ERR_EXCLUSIVE_OPERATION."
                                             : "ERROR. AV_ERR_REPETITIVE_OPERATION.");
    Waiting w;
    w.cancelCallback = TryAddRef(callback);
    w.request = false;
    Enqueue(std::move(w));
    return;
  }
  AVGRoomLogic* logic = nullptr;
  if (!ViewRoomLogic(&logic)) {
    SOREL_ENGINE_LOG(kViewFile, "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
    callback->OnComplete(AV_ERR_ROOM_NOT_EXIST, kAVTextRoomNotExist);
    return;
  }
  AVObjectPtr<AVGRoomLogic> logicHold;
  logicHold.Adopt(logic);
  m_state = 2;
  // Both ids are saved before the granted set is emptied; the device removals and the flags below
  // need them.
  const std::uint64_t screen = m_granted.screenTinyId;
  const std::uint64_t media = m_granted.mediaTinyId;
  m_requesting = ViewSet();
  // The granted set is emptied as the cancel starts, not when it is answered, so the getters
  // report no views from here on, even if the cancel later fails.
  m_granted = ViewSet();
  m_pCancelAllCallback = TryAddRef(callback);
  // A missing camera or screen device is noted without stopping, so the remaining devices are
  // still cleared. The error then ends the cancel before the engine is asked.
  std::int32_t code = AV_OK;
  if (AVCoreRemoteVideoDevice* camera = ViewDevice(kAVRemoteVideoDevice)) {
    camera->ClearRenderTinyId();
    camera->Release();
  } else {
    SOREL_ENGINE_LOG(kViewFile, "ERROR. AV_ERR_DEVICE_NOT_EXIST. remote_video_device == NULL.");
    code = AV_ERR_DEVICE_NOT_EXIST;
  }
  if (AVCoreRemoteVideoDevice* device = ViewDevice(kAVRemoteScreenVideoDevice)) {
    device->RemoveRenderTinyId(screen);
    device->Release();
  } else {
    SOREL_ENGINE_LOG(kViewFile,
                     "ERROR. AV_ERR_DEVICE_NOT_EXIST. remote_screen_video_device == NULL.");
    code = AV_ERR_DEVICE_NOT_EXIST;
  }
  AVCoreRemoteVideoDevice* mediaDevice = ViewDevice(kAVRemoteMediaFileVideoDevice);
  if (mediaDevice == nullptr) {
    SOREL_ENGINE_LOG(kViewFile,
                     "ERROR. AV_ERR_DEVICE_NOT_EXIST. remote_media_video_device == NULL.");
    FinishCancel(AV_ERR_DEVICE_NOT_EXIST, kViewDeviceNotExist);
    return;
  }
  mediaDevice->RemoveRenderTinyId(media);
  mediaDevice->Release();
  if (code != AV_OK) {
    FinishCancel(code, kViewDeviceNotExist);
    return;
  }
  // An empty list asks for no views. The flags follow RequestViewList: 3 if a screen or media view
  // was granted, 1 if there were just cameras.
  if (!logic->RequestViewList({}, screen != 0 || media != 0 ? 3 : 1, m_pCancelCallback)) {
    SOREL_ENGINE_LOG(kViewFile, "******ERROR. CancellAllView failed.");
    FinishCancel(AV_ERR_FAILED, kAVTextUnknownError);
    return;
  }
  SOREL_ENGINE_LOG(kViewFile, "******CancellAllViewing...");
  // The records are reset after the engine has taken the cancel; on the failures above they keep
  // their values.
  if (auto stats = ViewStatistics()) {
    stats->ModifyViewRecords([](std::vector<AVQualityViewRecord>& records) {
      for (AVQualityViewRecord& r : records) {
        r.value = 0;
        r.requested = 0;
      }
    });
  }
}

void AVRequestViewImpl::RecordViewStatistics(std::uint32_t flags) {
  auto stats = ViewStatistics();
  if (!stats) return;
  // Set once in the life of the view object. When several kinds are asked for together, a screen
  // counts before media and media before a camera.
  if (m_firstRequest) {
    m_firstRequest = false;
    const bool screen = m_requesting.screenTinyId != 0;
    const bool media = m_requesting.mediaTinyId != 0;
    const std::string& id = screen  ? m_requesting.screenId
                            : media ? m_requesting.mediaId
                                    : m_requesting.cameraIds.front();
    stats->SetFirstView(screen ? 3 : media ? 2 : 1, id, GetCurrentTimeMs());
  }
  const std::vector<std::string>& cameras = m_requesting.cameraIds;
  const std::string& screenAsked = m_requesting.screenId;
  const std::string& screenGranted = m_granted.screenId;
  stats->ModifyViewRecords([&](std::vector<AVQualityViewRecord>& records) {
    if (!cameras.empty()) {
      for (AVQualityViewRecord& r : records) {
        if (r.kind == 1 && std::find(cameras.begin(), cameras.end(), r.identifier) ==
                               cameras.end()) {
          r.value = 0;
          r.requested = 0;
        } else {
          r.requested = 1;
        }
      }
    }
    // The flags choose the case: 7 marks the record of the screen now asked for, and 3 resets the
    // record of the screen granted earlier, which this request drops. The search ends at the first
    // match.
    for (AVQualityViewRecord& r : records) {
      if (r.kind != 3) continue;
      if (flags == 7 && r.identifier == screenAsked) {
        r.requested = 1;
        break;
      }
      if (flags == 3 && r.identifier == screenGranted) {
        r.value = 0;
        r.requested = 0;
        break;
      }
    }
  });
}

void AVRequestViewImpl::FinishCancel(std::int32_t code, const std::string& message) {
  // As in FinishRequest, the state and callback are cleared before the caller is told, so it may
  // start a new operation from OnComplete.
  m_state = 0;
  AVCallback* callback = m_pCancelAllCallback;
  m_pCancelAllCallback = nullptr;
  if (callback == nullptr) return;
  if (code != AV_OK) {
    SOREL_ENGINE_LOG(kViewFile, "******ERROR. CancelAllView failed. ret_code = %d.", code);
  } else {
    SOREL_ENGINE_LOG(kViewFile, "******CancelAllView OK.");
  }
  callback->OnComplete(code, message);
  callback->Release();
}

void AVRequestViewImpl::OnCancelAllViewCallback(std::int32_t result,
                                                const AVGReplyRecord* reply) {
  std::string message;
  const std::int32_t code = AnswerCode(result, reply, &message);
  AVGRoomLogic* logic = nullptr;
  // Done whatever code the answer carries, and before FinishCancel, because a request started by
  // the caller or by RunWaiting would otherwise have its new channels cleared.
  if (ViewRoomLogic(&logic)) {
    logic->ClearRecvChn(0, 255);
    logic->Release();
  }
  FinishCancel(code, message);
  RunWaiting();
}

// Reports the granted cameras, not a request still with the engine. Either pointer may be null if
// that part is not wanted; the two lists share their index.
void AVRequestViewImpl::GetRequestViewList(std::vector<std::string>* identifiers,
                                           std::vector<AVViewInfo>* views) {
  AV_DCHECK_MAIN_THREAD();
  if (identifiers != nullptr) *identifiers = m_granted.cameraIds;
  if (views != nullptr) *views = m_granted.cameraViews;
}

// With no screen granted this gives an empty identifier and the default view {1, 1}; the media
// getter below behaves alike.
void AVRequestViewImpl::GetRequestScreenView(std::string* identifier, AVViewInfo* view) {
  AV_DCHECK_MAIN_THREAD();
  if (identifier != nullptr) *identifier = m_granted.screenId;
  if (view != nullptr) *view = m_granted.screenView;
}

void AVRequestViewImpl::GetRequestMediaView(std::string* identifier, AVViewInfo* view) {
  AV_DCHECK_MAIN_THREAD();
  if (identifier != nullptr) *identifier = m_granted.mediaId;
  if (view != nullptr) *view = m_granted.mediaView;
}

// Changes just the stored granted lists: nothing is sent to the engine, no device is touched, and
// the tiny ids that later comparisons use stay as they were. The screen and media setters below
// work the same way.
void AVRequestViewImpl::SetRequestViewList(const std::vector<std::string>& identifiers,
                                           const std::vector<AVViewInfo>& views) {
  AV_DCHECK_MAIN_THREAD();
  m_granted.cameraIds = identifiers;
  m_granted.cameraViews = views;
}

void AVRequestViewImpl::SetRequestScreenView(const std::string& identifier,
                                             const AVViewInfo& view) {
  AV_DCHECK_MAIN_THREAD();
  m_granted.screenId = identifier;
  m_granted.screenView = view;
}

void AVRequestViewImpl::SetRequestMediaView(const std::string& identifier,
                                            const AVViewInfo& view) {
  AV_DCHECK_MAIN_THREAD();
  m_granted.mediaId = identifier;
  m_granted.mediaView = view;
}

}  // namespace morvane::av
