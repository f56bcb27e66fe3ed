/*
 * Turns lists of member ids and source types into view requests and remembers in memoMap_ what the
 * room accepted. A request is merged with the remembered views and a cancellation sends what is
 * left of them, because the room takes the whole set each time. The automatic path sends the
 * remembered views again under a counting semaphore that does not block: a caller without a permit
 * is queued. memoMap_ is shared with the room's callbacks under mapsMu_; the semaphore's state
 * belongs to one thread and has no lock.
 */
#include "kivra/KivraRoomAVManager.h"

// The members' views: requests and cancellations of view lists, and the automatic request of
// the remembered views with its semaphore.

#include <algorithm>
#include <cstdlib>

#include "av/client/SorelAudioCtrl.h"
#include "av/client/SorelContext.h"
#include "av/client/SorelEndpoint.h"
#include "av/client/SorelParams.h"
#include "kivra/KivraDRApi.h"
#include "kivra/KivraFrameDispatcher.h"
#include "kivra/KivraHelper.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraRoomAVManagerLog.h"
#include "kivra/KivraRoomManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/KivraSDK.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Value.h"

namespace kivra {

namespace {

std::string joinedForViewLog(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

std::string joinedForViewLog(const std::vector<int64_t>& items) {
  std::string out;
  for (int64_t i : items) out += (out.empty() ? "" : ",") + std::to_string(i);
  return out;
}

// Fills two lists that match by index. A key that does not decode still adds an id, as empty text,
// so ids and types keep the same length.
void splitViews(const std::map<std::string, int64_t>& views, std::vector<std::string>* ids,
                std::vector<int64_t>* types) {
  for (const auto& [key, type] : views) {
    ids->push_back(KivraHelper::decodeIdentifier(key).value_or(""));
    types->push_back(type);
  }
}

// The null tests come first, which lets the later ones dereference. Unequal lengths are refused
// because callers read both lists with one index: two ids with one type would run past the types.
bool badViewLists(const std::optional<std::vector<std::string>>& identifiers,
                  const std::optional<std::vector<int64_t>>& srcTypes) {
  return !identifiers || identifiers->empty() || !srcTypes || srcTypes->empty() ||
         identifiers->size() != srcTypes->size();
}

}  // namespace

std::shared_ptr<morvane::av::SorelRoomMulti> KivraRoomAVManager::viewRoomOrFail(
    const KivraFail& failed) const {
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelRoomMulti> room = ctx ? ctx->room() : nullptr;
  if (!room && failed) failed(kModuleKivra, kErrObjectMissing, kTextContextOrRoomNil);
  return room;
}

// The room is looked up before the lists are judged: with no room and bad lists the client hears
// kErrObjectMissing, once. Null means the failure is already reported.
std::shared_ptr<morvane::av::SorelRoomMulti> KivraRoomAVManager::viewListRoomOrFail(
    const std::optional<std::vector<std::string>>& identifiers,
    const std::optional<std::vector<int64_t>>& srcTypes, const KivraFail& failed) const {
  std::shared_ptr<morvane::av::SorelRoomMulti> room = viewRoomOrFail(failed);
  if (!room) return nullptr;
  if (badViewLists(identifiers, srcTypes)) {
    if (failed) failed(kModuleKivra, kErrInvalid, kTextViewListsError);
    return nullptr;
  }
  return room;
}

// The caller holds mapsMu_, which is not recursive, so it must not be taken here. Items of the
// login user and items without a video flag are left out.
std::map<std::string, int64_t> KivraRoomAVManager::wantedViewsLocked(
    const std::string& loginId) const {
  std::map<std::string, int64_t> views;
  if (!memoMap_) return views;
  for (const auto& [key, item] : *memoMap_) {
    if (KivraHelper::decodeIdentifier(key).value_or("") == loginId) continue;
    int64_t type = 0;
    // Later tests overwrite earlier ones: an item with the camera and screen flags both set gives
    // 2.
    if (item->isCameraVideo) type = 1;
    if (item->isScreenVideo) type = 2;
    if (item->isMediaVideo) type = 3;
    if (type != 0) views[key] = type;
  }
  return views;
}

// Sends the remembered views together with the new ones, since the new ones alone would replace
// the room's set. With B on type 2 remembered, asking for A on type 1 sends both pairs.
void KivraRoomAVManager::requestViewList(const std::optional<std::vector<std::string>>& identifiers,
                                         const std::optional<std::vector<int64_t>>& srcTypes,
                                         KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "requestViewList:";
  std::shared_ptr<morvane::av::SorelRoomMulti> room =
      viewListRoomOrFail(identifiers, srcTypes, failed);
  if (!room) return;
  const std::string loginId = KivraLoginManager::getInstance().getLoginId().value_or("");
  std::map<std::string, int64_t> views;
  {
    // The lock ends before the room is called: the callback takes the same mutex and would
    // deadlock if it ran inside the call.
    std::lock_guard<std::mutex> lock(mapsMu_);
    views = wantedViewsLocked(loginId);
  }
  for (size_t i = 0; i < identifiers->size(); ++i) {
    // The login user's own id is dropped without an error; a pair listed twice ends up as one
    // entry.
    if ((*identifiers)[i] == loginId) continue;
    views[KivraHelper::encodeKey((*identifiers)[i], (*srcTypes)[i])] = (*srcTypes)[i];
  }
  std::vector<std::string> ids;
  std::vector<int64_t> types;
  splitViews(views, &ids, &types);
  if (ids.empty()) {
    if (failed) failed(kModuleKivra, kErrInvalid, kTextViewListsError);
    return;
  }
  roomav::avLog(kTagDev, kLogInfo, pos, "start req",
                "ids:" + joinedForViewLog(ids) + "|types:" + joinedForViewLog(types));
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  room->requestViewList(
      ids, types, [weak, pos, ids, types, succ, failed](int32_t code, const std::string& msg) {
        if (code != 0) {
          roomav::avLog(kTagDev, kLogInfo, pos, msg, roomav::zuruvExtra(code));
          KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, msg);
          return;
        }
        roomav::avLog(kTagDev, kLogInfo, pos, "req succ", "");
        if (auto self = weak.lock()) {
          std::lock_guard<std::mutex> lock(self->mapsMu_);
          if (self->memoMap_) {
            for (size_t i = 0; i < ids.size(); ++i) {
              // operator[] adds a null pointer for a new key, so the item is created before use.
              // The loop also covers the views that were remembered before.
              auto& item = (*self->memoMap_)[KivraHelper::encodeKey(ids[i], types[i])];
              if (!item) {
                item = std::make_shared<KivraMemoItem>();
                item->identifier = ids[i];
              }
              item->setSourceType(types[i]);
              item->hasRequestedView = true;
            }
          }
        }
        KivraHelper::mainThreadSuccBlock(succ);
      });
}

// Cancelling part of the set means requesting the rest again: with A on type 1 and B on type 2
// remembered, cancelling A sends B alone, and cancelling both ends in cancelAllview. The chosen
// entries leave the memo map when the room has answered with success.
void KivraRoomAVManager::cancelViewList(const std::optional<std::vector<std::string>>& identifiers,
                                        const std::optional<std::vector<int64_t>>& srcTypes,
                                        KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "cancelViewList:";
  std::shared_ptr<morvane::av::SorelRoomMulti> room =
      viewListRoomOrFail(identifiers, srcTypes, failed);
  if (!room) return;
  const std::string loginId = KivraLoginManager::getInstance().getLoginId().value_or("");
  std::vector<std::string> cancelled;
  std::vector<std::string> cancelIds;
  std::vector<int64_t> cancelTypes;
  std::map<std::string, int64_t> remaining;
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
    for (size_t i = 0; i < identifiers->size(); ++i) {
      const std::string key = KivraHelper::encodeKey((*identifiers)[i], (*srcTypes)[i]);
      // The login user and pairs that are not remembered are skipped, so a mixed list cancels the
      // known ones and fails only if none is left.
      if ((*identifiers)[i] == loginId || !memoMap_ || !memoMap_->count(key)) continue;
      cancelled.push_back(key);
      cancelIds.push_back((*identifiers)[i]);
      cancelTypes.push_back((*srcTypes)[i]);
    }
    remaining = wantedViewsLocked(loginId);
  }
  if (cancelled.empty()) {
    if (failed) failed(kModuleKivra, kErrInvalid, kTextViewListsError);
    return;
  }
  for (const auto& key : cancelled) remaining.erase(key);
  roomav::avLog(kTagDev, kLogInfo, pos, "start cancel",
                "ids:" + joinedForViewLog(cancelIds) + "|types:" + joinedForViewLog(cancelTypes));
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  auto done = [weak, pos, cancelled, succ, failed](int32_t code, const std::string& msg) {
    if (code != 0) {
      roomav::avLog(kTagDev, kLogError, pos, msg, roomav::zuruvExtra(code));
      KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, msg);
      return;
    }
    roomav::avLog(kTagDev, kLogInfo, pos, "cancel succ", "");
    if (auto self = weak.lock()) {
      std::lock_guard<std::mutex> lock(self->mapsMu_);
      if (self->memoMap_)
        for (const auto& key : cancelled) self->memoMap_->erase(key);
    }
    KivraHelper::mainThreadSuccBlock(succ);
  };
  // The room keeps one set of requested views and refuses an empty one: what stays wanted is
  // requested again, and with nothing left every view is cancelled.
  if (remaining.empty()) {
    room->cancelAllview(done);
    return;
  }
  std::vector<std::string> ids;
  std::vector<int64_t> types;
  splitViews(remaining, &ids, &types);
  room->requestViewList(ids, types, done);
}

void KivraRoomAVManager::cancelAllView(KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "cancelAllView:";
  std::shared_ptr<morvane::av::SorelRoomMulti> room = viewRoomOrFail(failed);
  if (!room) return;
  roomav::avLog(kTagDev, kLogInfo, pos, "start cancel all", "");
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  room->cancelAllview([weak, pos, succ, failed](int32_t code, const std::string& msg) {
    if (auto self = weak.lock()) {
      std::lock_guard<std::mutex> lock(self->mapsMu_);
      // Done before the result is checked, so a failed cancellation also forgets the remembered
      // views.
      if (self->memoMap_) self->memoMap_->clear();
    }
    if (code != 0) {
      roomav::avLog(kTagDev, kLogError, pos, msg, roomav::zuruvExtra(code));
      KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, msg);
      return;
    }
    roomav::avLog(kTagDev, kLogInfo, pos, "cancel all succ", "");
    KivraHelper::mainThreadSuccBlock(succ);
  });
}

std::map<std::string, KivraMemoItem> KivraRoomAVManager::memoMapForTesting() const {
  std::lock_guard<std::mutex> lock(mapsMu_);
  std::map<std::string, KivraMemoItem> out;
  if (memoMap_)
    for (const auto& [key, item] : *memoMap_) out[key] = *item;
  return out;
}

// ---- the automatic request and its semaphore ----

void KivraRoomAVManager::autoRequestMemoMapView() {
  // A caller with no permit does not block the main loop: its deadline is queued, and either
  // signalAutoRequest or the deadline starts its run.
  LANTREL_DCHECK_ON(thread_);
  constexpr auto kAutoRequestWait = std::chrono::seconds(5);
  if (autoRequestPermits_ > 0) {
    --autoRequestPermits_;
    runAutoRequest();
    return;
  }
  platform::Clock& clock = platform::Clock::process();
  // Every wait has the same length, so pushing at the back keeps the earliest deadline at the
  // front while the clock does not step back.
  autoRequestWaiters_.push_back((clock.now() + kAutoRequestWait).time_since_epoch().count());
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  auto check = [weak] {
    if (auto self = weak.lock()) self->checkAutoRequestWaiters();
  };
  platform::MainLoop::instance().postDelayed(kAutoRequestWait, check);
  // One observer serves every waiter, 0 meaning none is registered. It posts the check instead of
  // running it inside the clock's call.
  if (clock.isManual() && clockObserver_ == 0) {
    clockObserver_ = clock.addObserver([check] { platform::MainLoop::instance().post(check); });
  }
}

void KivraRoomAVManager::checkAutoRequestWaiters() {
  LANTREL_DCHECK_ON(thread_);
  const int64_t now = platform::Clock::process().now().time_since_epoch().count();
  // A wait that timed out goes on without the count.
  while (!autoRequestWaiters_.empty() && autoRequestWaiters_.front() <= now) {
    // Popped before the run, because a run with nothing to request signals at once, and that
    // signal would take this same waiter again.
    autoRequestWaiters_.pop_front();
    runAutoRequest();
  }
  if (autoRequestWaiters_.empty() && clockObserver_ != 0) {
    platform::Clock::process().removeObserver(clockObserver_);
    clockObserver_ = 0;
  }
}

// Either wakes the oldest waiter or adds a permit, never both: a waiter takes the permit over
// directly.
void KivraRoomAVManager::signalAutoRequest() {
  LANTREL_DCHECK_ON(thread_);
  if (autoRequestWaiters_.empty()) {
    ++autoRequestPermits_;
    return;
  }
  autoRequestWaiters_.pop_front();
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  // Posted and not called, since a run that finds nothing signals again and would otherwise
  // recurse once per waiter.
  platform::MainLoop::instance().post([weak] {
    if (auto self = weak.lock()) self->runAutoRequest();
  });
}

void KivraRoomAVManager::runAutoRequest() {
  // While the manager lives, each way out signals once: nothing wanted, no room, or the room's
  // answer. Without that the next waiter would run only at its deadline.
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "autoRequestMemoMapView:";
  const std::string loginId = KivraLoginManager::getInstance().getLoginId().value_or("");
  std::vector<std::string> ids;
  std::vector<int64_t> types;
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
    if (memoMap_) {
      for (const auto& [key, item] : *memoMap_) {
        if (item->identifier.empty() || item->identifier == loginId) continue;
        // The first flag set wins: camera before screen before media.
        const int64_t type = item->isCameraVideo   ? 1
                             : item->isScreenVideo ? 2
                             : item->isMediaVideo  ? 3
                                                   : 0;
        if (type == 0) continue;
        ids.push_back(item->identifier);
        types.push_back(type);
      }
    }
  }
  if (ids.empty() || types.empty()) {
    roomav::avLog(
        kTagDev, kLogWarn, pos, "req fail",
        "idCount:" + std::to_string(ids.size()) + "|tdCount:" + std::to_string(types.size()));
    signalAutoRequest();
    return;
  }
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelRoomMulti> room = ctx ? ctx->room() : nullptr;
  if (!room) {
    roomav::avLog(kTagDev, kLogWarn, pos, kTextContextOrRoomNil, "");
    signalAutoRequest();
    return;
  }
  roomav::avLog(kTagDev, kLogInfo, pos, "start req",
                "ids:" + joinedForViewLog(ids) + "|types:" + joinedForViewLog(types));
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  room->requestViewList(ids, types, [weak, pos, ids, types](int32_t code, const std::string& msg) {
    auto self = weak.lock();
    if (code != 0) {
      roomav::avLog(kTagDev, kLogInfo, pos, msg, roomav::zuruvExtra(code));
    } else {
      roomav::avLog(kTagDev, kLogInfo, pos, "req succ", "");
      if (self) {
        std::lock_guard<std::mutex> lock(self->mapsMu_);
        if (self->memoMap_) {
          for (size_t i = 0; i < ids.size(); ++i) {
            // An entry removed while the request was under way is not brought back, which
            // operator[] would do.
            auto it = self->memoMap_->find(KivraHelper::encodeKey(ids[i], types[i]));
            if (it == self->memoMap_->end()) continue;
            it->second->setSourceType(types[i]);
            it->second->hasRequestedView = true;
          }
        }
      }
    }
    // Runs after a failure too, and outside the lock. signalAutoRequest checks the thread, so the
    // room's answer has to arrive on the main loop.
    if (self) self->signalAutoRequest();
  });
}

}  // namespace kivra
