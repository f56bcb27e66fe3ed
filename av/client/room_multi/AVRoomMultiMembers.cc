// The room's members: the endpoint table following the engine's joins, deletes, information
// updates, video-state snapshots and speaking lists; the parking of members whose identifiers are
// not known yet and their resolution; the endpoint queries.
//
// Every handler runs on the main thread (engine events hop there first) and does nothing while
// the engine room is not entered. Events reach the room delegate as `OnEndpointsUpdateInfo`
// (3/4 camera on/off, 5/6 audio, 7/8 screen, 9/10 media file; 1 and 2 are never raised) or as a
// semi-automatic receive list; a sequence stops at the first call that finds no delegate.

#include <algorithm>

#include "av/client/AVContextImpl.h"
#include "av/client/AVUtil.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/SorelLog.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

// Keeps m_endpoints, a table ordered by tiny id, in step with the engine's member events and
// reports the differences to the delegate. An event is moved to the main thread, its members are
// matched to identifiers, and the named ones update the table. Join, snapshot and speaking records
// without an identifier are parked by kind in m_pendingMemberLists, and ToIdentifierSuccess
// replays them after a conversion. These paths change the table first and call the delegate
// afterwards, so a delegate that queries the room sees the new state.
constexpr char kMembersFile[] = "av_room_multi_impl";

// Camera sits in the low four bits, while screen and media file share bits 0x70 and so exclude
// each other. A cFlag of 0x31 means camera and media file: 0x31 & 0x0F is 1 and 0x31 & 0x70 is
// 0x30.
bool IsCamera(const AVGUserInfo& u) { return (u.cFlag & 0x0F) == 1; }
bool IsScreen(const AVGUserInfo& u) { return (u.cFlag & 0x70) == 0x10; }
bool IsMediaFile(const AVGUserInfo& u) { return (u.cFlag & 0x70) == 0x30; }

// The identifier of `tinyId`, empty when the table cannot tell.
std::string IdentifierOf(std::uint64_t tinyId) {
  OpenIdManager* ids = nullptr;
  // No identifier table gives the same empty result as an unknown tiny id, so callers treat both
  // as unresolved.
  if (!OpenIdManager::GetInstance(&ids)) return {};
  std::string id = ids->TinyIdToIdentifier(tinyId);
  ids->Release();
  return id;
}

// The line every member record's description is logged with.
void LogDescription(const AVGUserInfo& u) {
  SOREL_ENGINE_LOG(kMembersFile,
                   "AVGUserInfo2AVEndpointInfo tiny_id(%llu) cFlag(%u) video(%d, %d, %d) "
                   "is_linked(%d)",
                   static_cast<unsigned long long>(u.tinyId), u.cFlag & 0x70u,
                   IsCamera(u) ? 1 : 0, IsScreen(u) ? 1 : 0, IsMediaFile(u) ? 1 : 0,
                   u.IsLinked() ? 1 : 0);
}

// has_audio is not filled in, as it is not read from the engine's record; the speaking lists drive
// it. The identifier is taken as given and may be empty.
EndpointInfoInternal DescriptionOf(const AVGUserInfo& u, const std::string& identifier) {
  EndpointInfoInternal d;
  d.identifier = identifier;
  d.tiny_id = u.tinyId;
  d.member_flag2 = u.flag2;
  d.is_linked = u.IsLinked();
  d.has_camera_video = IsCamera(u);
  d.has_screen_video = IsScreen(u);
  d.has_media_file_video = IsMediaFile(u);
  LogDescription(u);
  return d;
}

bool RoomEntered() {
  if (IsEngineRoomEntered()) return true;
  SOREL_ENGINE_LOG(kMembersFile, "AV_ASSERT %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
  return false;
}

// Returns null when the component is not registered; callers then carry on without updating the
// joined-member text.
std::shared_ptr<AVQualityStatistics> Statistics() {
  auto stats = platform::ComponentRegistry::instance().get<AVQualityStatistics>(
      kAVQualityStatisticsName);
  if (!stats) SOREL_ENGINE_LOG(kMembersFile, "AVGQualityStatistics::GetInstance() failed");
  return stats;
}

// Removes the first whole entry `id` + "|" of the joined-member text: at its start or right
// after a "|", so that removing "12" leaves "112|" alone.
bool RemoveJoinedEntry(std::string* text, const std::string& id) {
  const std::string entry = id + "|";
  // Removing "12" from "112|12|" first finds "12|" at 1, where the character before it is "1", and
  // goes on; the match at 4 follows a "|" and is erased, which leaves "112|".
  for (std::size_t at = text->find(entry); at != std::string::npos;
       at = text->find(entry, at + 1)) {
    if (at == 0 || (*text)[at - 1] == '|') {
      text->erase(at, entry.size());
      return true;
    }
  }
  return false;
}

}  // namespace

// True tells the caller to do the work itself, now. False means that fn was posted to the main
// thread or, without a schedule, that the event is dropped; the caller must return in both cases.
bool AVRoomMultiImpl::OnMainOrPost(const char* name, std::function<void()> fn) {
  AVMainThreadTaskSchedule* schedule = nullptr;
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return false;
  const bool onMain = schedule->IsOnThread();
  if (!onMain) schedule->PostTask(this, MakeAsynCall(name, std::move(fn)));
  schedule->Release();
  return onMain;
}

// ---- queries ----

AVEndpointImpl* AVRoomMultiImpl::FindEndpoint(std::uint64_t tinyId) {
  // Uses find and not operator[], which would insert a null endpoint for an unknown id.
  auto it = m_endpoints.find(tinyId);
  return it != m_endpoints.end() ? it->second : nullptr;
}

AVEndpointImpl* AVRoomMultiImpl::FindEndpoint(const std::string& identifier) {
  OpenIdManager* ids = nullptr;
  if (!OpenIdManager::GetInstance(&ids)) return nullptr;
  const std::uint64_t tinyId = ids->IdentifierToTinyId(identifier);
  ids->Release();
  return FindEndpoint(tinyId);
}

std::int32_t AVRoomMultiImpl::GetEndpointCount() {
  AV_DCHECK_MAIN_THREAD();
  if (!RoomEntered()) return 0;
  SOREL_ENGINE_LOG(kMembersFile, "GetEndpointCount. count = %d.",
                   static_cast<int>(m_endpoints.size()));
  return static_cast<std::int32_t>(m_endpoints.size());
}

std::vector<AVEndpoint*> AVRoomMultiImpl::GetEndpointList() {
  AV_DCHECK_MAIN_THREAD();
  std::vector<AVEndpoint*> list;
  if (!RoomEntered()) return list;
  // The pointers are handed out without an added reference. The table owns them, and EndpointsExit
  // or ClearEndpoints may release them later.
  for (const auto& [tinyId, endpoint] : m_endpoints) list.push_back(endpoint);
  SOREL_ENGINE_LOG(kMembersFile, "GetEndpointList. count = %d.", static_cast<int>(list.size()));
  return list;
}

AVEndpointImpl* AVRoomMultiImpl::GetEndpointByIndex(std::int32_t index) {
  AV_DCHECK_MAIN_THREAD();
  if (!RoomEntered()) return nullptr;
  if (index < 0 || index >= static_cast<std::int32_t>(m_endpoints.size())) {
    SOREL_ENGINE_LOG(kMembersFile, "ERROR. GetEndpointByIndex failed.");
    return nullptr;
  }
  // The index follows tiny-id order and is not stable: with members 5 and 9, index 1 is 9, and
  // once 7 has joined it is 7. Each call steps through the table from its start.
  return std::next(m_endpoints.begin(), index)->second;
}

AVEndpointImpl* AVRoomMultiImpl::GetEndpointById(const std::string& identifier) {
  AV_DCHECK_MAIN_THREAD();
  if (!RoomEntered()) return nullptr;
  AVEndpointImpl* endpoint = FindEndpoint(identifier);
  if (endpoint == nullptr) {
    SOREL_ENGINE_LOG(kMembersFile, "ERROR. GetEndpointById failed. identifier = %s.",
                     identifier.c_str());
  }
  return endpoint;
}

AVEndpointImpl* AVRoomMultiImpl::GetEndpointByVideoSrcType(std::uint32_t type) {
  AV_DCHECK_MAIN_THREAD();
  if (!RoomEntered()) return nullptr;
  // Type 2 looks for a screen and type 3 for a media file; other types match nothing and give
  // null. With several matches the lowest tiny id wins.
  for (const auto& [tinyId, endpoint] : m_endpoints) {
    if ((type == 2 && endpoint->HasScreenVideo()) || (type == 3 && endpoint->HasMediaVideo()))
      return endpoint;
  }
  return nullptr;
}

// ---- the endpoint table ----

AVEndpointImpl* AVRoomMultiImpl::AddEndpoint(const EndpointInfoInternal& info) {
  // Returns null for a tiny id already in the table. Callers that use the result unchecked have to
  // look the member up first, as the ones here do.
  if (FindEndpoint(info.tiny_id) != nullptr) return nullptr;
  auto* endpoint = new AVEndpointImpl(info.tiny_id, info);
  // The table keeps the reference the new object starts with; removing the entry must release it.
  m_endpoints[info.tiny_id] = endpoint;
  return endpoint;
}

void AVRoomMultiImpl::ClearEndpoints() {
  std::map<std::uint64_t, AVEndpointImpl*> old;
  // The table is emptied before the endpoints are released, so code that runs during a release
  // finds no entry pointing to a dying endpoint.
  old.swap(m_endpoints);
  for (auto& [tinyId, endpoint] : old) endpoint->Release();
}

void AVRoomMultiImpl::Announce(
    std::initializer_list<std::pair<std::int32_t, const std::vector<std::string>&>> events) {
  for (const auto& [id, identifiers] : events) {
    // An empty list raises no event. Callers rely on this and pass their lists unfiltered, or an
    // empty one in place of an event that is suppressed.
    if (identifiers.empty()) continue;
    // The delegate may drop itself inside a call: the rest of the sequence is skipped then.
    if (m_pDelegate == nullptr) return;
    AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pDelegate);
    if (!delegate) return;
    delegate->OnEndpointsUpdateInfo(id, identifiers);
  }
}

void AVRoomMultiImpl::EndpointsEnter(const std::vector<EndpointInfoInternal>& list) {
  std::vector<std::string> entered, camera, screen, media;
  for (const EndpointInfoInternal& d : list) {
    // A member already present is skipped with its flags unchanged. This also covers a member
    // named twice in one list, since the first record has added it by then.
    if (AVEndpointImpl* e = FindEndpoint(d.tiny_id)) {
      SOREL_ENGINE_LOG(kMembersFile, "endpoint != NULL, identifier = %s, tiny id = %llu.",
                       e->GetId().c_str(), static_cast<unsigned long long>(d.tiny_id));
      continue;
    }
    AVEndpointImpl* e = AddEndpoint(d);
    entered.push_back(e->GetId());
    if (e->HasCameraVideo()) camera.push_back(e->GetId());
    if (e->HasScreenVideo()) screen.push_back(e->GetId());
    if (e->HasMediaVideo()) media.push_back(e->GetId());
  }
  // The pairs hold references to the lists. The temporary made for event 1 lives until this call
  // ends, so Announce must not keep the references for later.
  Announce({{1, m_memberEventsSuppressed ? std::vector<std::string>() : entered},
            {3, camera},
            {7, screen},
            {9, media}});
}

void AVRoomMultiImpl::EndpointsExit(const std::vector<EndpointInfoInternal>& list) {
  std::vector<std::string> exited, camera, screen, media, audio;
  for (const EndpointInfoInternal& d : list) {
    auto it = m_endpoints.find(d.tiny_id);
    if (it == m_endpoints.end()) continue;
    AVEndpointImpl* e = it->second;
    // What the member was sending is read from the endpoint and not from the record, so callers
    // need to fill in no more than the identity.
    exited.push_back(e->GetId());
    if (e->HasCameraVideo()) camera.push_back(e->GetId());
    if (e->HasScreenVideo()) screen.push_back(e->GetId());
    if (e->HasMediaVideo()) media.push_back(e->GetId());
    if (e->HasAudio()) audio.push_back(e->GetId());
    m_endpoints.erase(it);
    // Released after its identifier has been copied into the lists; e must not be used from here
    // on.
    e->Release();
  }
  // The streams are reported as ended before the member itself is reported as gone.
  Announce({{4, camera},
            {8, screen},
            {10, media},
            {6, audio},
            {2, m_memberEventsSuppressed ? std::vector<std::string>() : exited}});
}

void AVRoomMultiImpl::EndpointsUpdate(const std::vector<EndpointInfoInternal>& list) {
  std::vector<std::string> on[4], off[4];  // camera, screen, media file, audio
  for (const EndpointInfoInternal& d : list) {
    const bool wanted[4] = {d.has_camera_video, d.has_screen_video, d.has_media_file_video,
                            d.has_audio};
    AVEndpointImpl* e = FindEndpoint(d.tiny_id);
    // A member not yet in the table is added, and its active streams are reported as switched on,
    // without an enter event.
    if (e == nullptr) {
      e = AddEndpoint(d);
      for (int k = 0; k < 4; ++k)
        if (wanted[k]) on[k].push_back(e->GetId());
      continue;
    }
    const bool had[4] = {e->HasCameraVideo(), e->HasScreenVideo(), e->HasMediaVideo(),
                         e->HasAudio()};
    for (int k = 0; k < 4; ++k) {
      // A stream whose state is unchanged raises nothing. A member going from camera to screen
      // lands in off[0] and on[1], which gives event 4 and then 7.
      if (had[k] == wanted[k]) continue;
      (wanted[k] ? on[k] : off[k]).push_back(e->GetId());
    }
    // Set after the comparison above, which needs the old values.
    e->SetHasCameraVideo(wanted[0]);
    e->SetHasScreenVideo(wanted[1]);
    e->SetHasMediaFileVideo(wanted[2]);
    e->SetHasAudio(wanted[3]);
  }
  // Streams that stopped are reported before those that started, in the order camera, screen,
  // media file, audio.
  Announce({{4, off[0]}, {8, off[1]}, {10, off[2]}, {6, off[3]},
            {3, on[0]}, {7, on[1]}, {9, on[2]}, {5, on[3]}});
}

void AVRoomMultiImpl::OnSemiAutoRecv(int which, const std::vector<EndpointInfoInternal>& list) {
  std::vector<std::string> notified, entered, camera, screen, media;
  for (const EndpointInfoInternal& d : list) {
    if (AVEndpointImpl* e = FindEndpoint(d.tiny_id)) {
      SOREL_ENGINE_LOG(kMembersFile, "endpoint != NULL, identifier = %s, tiny id = %llu.",
                       e->GetId().c_str(), static_cast<unsigned long long>(d.tiny_id));
    } else {
      e = AddEndpoint(d);
      entered.push_back(e->GetId());
      if (e->HasCameraVideo()) camera.push_back(e->GetId());
      if (e->HasScreenVideo()) screen.push_back(e->GetId());
      if (e->HasMediaVideo()) media.push_back(e->GetId());
    }
    // Known members are listed as well as new ones: the receive list names everyone in the
    // request, while the enter and stream events below cover the newly added.
    notified.push_back(d.identifier);
  }
  if (m_pDelegate == nullptr) return;
  {
    AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pDelegate);
    if (!delegate) return;
    // 0 stands for camera, 1 for screen and any other value for media file, matching the index of
    // the lists built in ToIdentifierSuccess.
    if (which == 0) {
      delegate->OnSemiAutoRecvCameraVideo(notified);
    } else if (which == 1) {
      delegate->OnSemiAutoRecvScreenVideo(notified);
    } else {
      delegate->OnSemiAutoRecvMediaFileVideo(notified);
    }
  }
  Announce({{1, m_memberEventsSuppressed ? std::vector<std::string>() : entered},
            {3, camera},
            {7, screen},
            {9, media}});
}

// ---- engine events ----

void AVRoomMultiImpl::RoomLogic_OnUserJoin(const AVGUserInfoList& users) {
  // The lambda captures the list by value, because the engine's reference need not outlive this
  // call when the work is posted.
  if (!OnMainOrPost("RoomLogic_OnUserJoinInternal",
                    [this, users] { RoomLogic_OnUserJoinInternal(users); }))
    return;
  RoomLogic_OnUserJoinInternal(users);
}

void AVRoomMultiImpl::RoomLogic_OnUserDelete(const AVGUserInfoList& users) {
  if (!OnMainOrPost("RoomLogic_OnUserDeleteInternal",
                    [this, users] { RoomLogic_OnUserDeleteInternal(users); }))
    return;
  RoomLogic_OnUserDeleteInternal(users);
}

void AVRoomMultiImpl::RoomLogic_OnUserInfoUpdate(const AVGUserInfoList& users) {
  if (!OnMainOrPost("RoomLogic_OnUserInfoUpdateInternal",
                    [this, users] { RoomLogic_OnUserInfoUpdateInternal(users); }))
    return;
  RoomLogic_OnUserInfoUpdateInternal(users);
}

void AVRoomMultiImpl::RoomLogic_OnUserVideoStateChanged(const AVGUserInfoList& users) {
  if (!OnMainOrPost("RoomLogic_OnUserVideoStateChangedInternal",
                    [this, users] { RoomLogic_OnUserVideoStateChangedInternal(users); }))
    return;
  RoomLogic_OnUserVideoStateChangedInternal(users);
}

void AVRoomMultiImpl::AudioLogic_OnUserSwitch(std::vector<std::uint64_t> speaking,
                                              std::vector<std::uint64_t> silent,
                                              std::vector<std::uint64_t> l3,
                                              std::vector<std::uint64_t> l4) {
  // Posts a call to itself instead of to a separate inner method; the second pass finds itself on
  // the main thread and goes on below.
  if (!OnMainOrPost("AudioLogic_OnUserSwitchInternal", [this, speaking, silent, l3, l4] {
        AudioLogic_OnUserSwitch(speaking, silent, l3, l4);
      }))
    return;
  if (!RoomEntered()) return;
  UpdateSpeakingEndpointList(speaking, silent);
}

void AVRoomMultiImpl::RoomLogic_OnUserJoinInternal(const AVGUserInfoList& users) {
  if (!RoomEntered() || users.empty()) return;
  std::vector<EndpointInfoInternal> joined;
  std::vector<std::uint64_t> unresolved;
  for (const AVGUserInfo& u : users) {
    const std::string id = IdentifierOf(u.tinyId);
    SOREL_ENGINE_LOG(kMembersFile,
                     "OnUserJoin. identifier = %s, tiny id = %llu, cFlag = 0x%x, HasCameraVideo = "
                     "%d, HasScreenVideo = %d.",
                     id.c_str(), static_cast<unsigned long long>(u.tinyId), u.cFlag,
                     IsCamera(u) ? 1 : 0, IsScreen(u) ? 1 : 0);
    if (id.empty()) {
      unresolved.push_back(u.tinyId);
    } else {
      joined.push_back(DescriptionOf(u, id));
    }
  }
  // The whole join list is parked, not just its unresolved members. On replay EndpointsEnter skips
  // those that the next line has already added.
  if (!unresolved.empty()) TinyId2OpenId(unresolved, users, 1);
  if (!joined.empty()) EndpointsEnter(joined);
}

void AVRoomMultiImpl::RoomLogic_OnUserDeleteInternal(const AVGUserInfoList& users) {
  if (!RoomEntered() || users.empty()) return;
  auto stats = Statistics();
  std::uint32_t count = 0;
  std::string text;
  // Read once and written back once after the loop, so that a batch of departures edits one copy
  // of the text.
  if (stats) stats->GetJoinedMembers(&count, &text);
  bool changed = false;
  std::vector<EndpointInfoInternal> left;
  for (const AVGUserInfo& u : users) {
    const std::string id = IdentifierOf(u.tinyId);
    if (id.empty()) {
      SOREL_ENGINE_LOG(kMembersFile, "ERROR. AV_ERR_ENDPOINT_IDENTIFER_IS_NULL.");
      continue;
    }
    SOREL_ENGINE_LOG(kMembersFile,
                     "OnRoomUserDelete identifier = %s, tiny id = %llu, HasCameraVideo = %d, "
                     "HasScreenVideo = %d.",
                     id.c_str(), static_cast<unsigned long long>(u.tinyId), IsCamera(u) ? 1 : 0,
                     IsScreen(u) ? 1 : 0);
    EndpointInfoInternal d;
    d.identifier = id;
    d.tiny_id = u.tinyId;
    d.member_flag2 = u.flag2;
    left.push_back(d);
    if (stats && RemoveJoinedEntry(&text, id)) {
      // The count drops together with the text entry and stays at 0 instead of wrapping round, as
      // it is unsigned.
      if (count > 0) --count;
      changed = true;
    }
  }
  // changed can be true only when stats is set, so the pointer needs no further test.
  if (changed) stats->SetJoinedMembers(count, text);
  EndpointsExit(left);
}

// Handles arrivals and departures; a member already in the table whose flags changed is passed
// over here, as its video state comes with the snapshots.
void AVRoomMultiImpl::RoomLogic_OnUserInfoUpdateInternal(const AVGUserInfoList& users) {
  if (!RoomEntered() || users.empty()) return;
  std::vector<EndpointInfoInternal> entered, left;
  for (const AVGUserInfo& u : users) {
    const std::string id = IdentifierOf(u.tinyId);
    const EndpointInfoInternal d = DescriptionOf(u, id);
    if (id.empty()) {
      SOREL_ENGINE_LOG(kMembersFile, "ERROR. AV_ERR_ENDPOINT_IDENTIFER_IS_NULL.");
      continue;
    }
    if (u.HasQuited()) {
      left.push_back(d);
    } else if (FindEndpoint(u.tinyId) == nullptr) {
      entered.push_back(d);
    }
  }
  // Arrivals go first, so a new member that is named as present and also as having quit in one
  // batch is added and then removed again.
  if (!entered.empty()) EndpointsEnter(entered);
  if (!left.empty()) EndpointsExit(left);
}

void AVRoomMultiImpl::RoomLogic_OnUserVideoStateChangedInternal(const AVGUserInfoList& users) {
  if (!RoomEntered()) return;
  ApplyVideoStateSnapshot(users);
}

// Treats the list as the full video state: named members take the record's flags, and members left
// out lose their video. Audio is not touched. Matching comes first, then the identifier lookup,
// then the changes.
void AVRoomMultiImpl::ApplyVideoStateSnapshot(const AVGUserInfoList& users) {
  AVGUserInfoList unresolvedRecords;
  std::vector<std::uint64_t> unresolved;
  std::vector<std::string> on[3], off[3];  // camera, screen, media file
  std::vector<std::uint64_t> seen;
  seen.reserve(users.size());
  std::vector<std::uint64_t> tinyIds;
  tinyIds.reserve(users.size());
  for (const AVGUserInfo& u : users) tinyIds.push_back(u.tinyId);
  // The engine sends its snapshot in tiny-id order: the endpoint table (ordered) is then
  // walked beside it instead of searched per member.
  const bool ascending = std::is_sorted(tinyIds.begin(), tinyIds.end());
  std::vector<AVEndpointImpl*> endpoints(users.size(), nullptr);
  std::vector<std::uint8_t> newMember(users.size(), 0);
  // Ascending: the endpoints no record names, in table order, found on the same walk.
  std::vector<AVEndpointImpl*> unnamed;
  auto walk = m_endpoints.begin();
  for (std::size_t i = 0; i < users.size(); ++i) {
    // The walk has already moved past this tiny id, so a repeated record takes its neighbour's
    // result; searching on would make a known member look new.
    if (ascending && i > 0 && tinyIds[i] == tinyIds[i - 1]) {
      endpoints[i] = endpoints[i - 1];  // a repeated record
    } else if (ascending) {
      // With table 5, 7, 9 and records 5, 7, 7, 12, the walk matches 5 and 7, copies 7 for the
      // repeat, puts 9 into unnamed on the way to 12 and leaves 12 as new.
      for (; walk != m_endpoints.end() && walk->first < tinyIds[i]; ++walk)
        unnamed.push_back(walk->second);
      if (walk != m_endpoints.end() && walk->first == tinyIds[i]) endpoints[i] = (walk++)->second;
    } else {
      endpoints[i] = FindEndpoint(tinyIds[i]);
    }
    newMember[i] = endpoints[i] == nullptr ? 1 : 0;
  }
  if (ascending) {
    // Endpoints beyond the last record are unnamed too; an empty snapshot therefore collects the
    // whole table.
    for (; walk != m_endpoints.end(); ++walk) unnamed.push_back(walk->second);
  }
  // A record the identifier table does not name leaves its endpoint (if any) out as well.
  bool unknownWithEndpoint = false;
  // Every record checked against the identifier table under one lock; only the new members'
  // identifiers are copied out (a known member keeps its endpoint's).
  std::vector<std::string> names;
  std::vector<std::uint8_t> known;
  OpenIdManager* ids = nullptr;
  if (OpenIdManager::GetInstance(&ids)) {
    // known and names run parallel to users. names[i] may be relied on only where newMember[i] is
    // 1.
    known = ids->LookUpTinyIds(tinyIds, newMember, &names);
    ids->Release();
  } else {
    // Without the identifier table no record counts as known, so the whole snapshot is parked for
    // conversion.
    known.assign(users.size(), 0);
    names.resize(users.size());
  }
  for (std::size_t i = 0; i < users.size(); ++i) {
    const AVGUserInfo& u = users[i];
    if (known[i] == 0) {
      // Such an endpoint was matched on the walk and is missing from unnamed, so the shortcut
      // further down would not switch its video off.
      if (endpoints[i] != nullptr) unknownWithEndpoint = true;
      LogDescription(u);
      unresolved.push_back(u.tinyId);
      unresolvedRecords.push_back(u);
      SOREL_ENGINE_LOG(kMembersFile, "insert one member into reqUserInfos, tinyID[%d]",
                       static_cast<int>(u.tinyId));
      continue;
    }
    seen.push_back(u.tinyId);
    const bool wanted[3] = {IsCamera(u), IsScreen(u), IsMediaFile(u)};
    AVEndpointImpl* e = endpoints[i];
    // A member new to the table may be named twice: the second record finds the first's.
    if (e == nullptr) e = FindEndpoint(u.tinyId);
    if (e == nullptr) {
      const std::string& id = names[i];
      // Adding to the map here leaves the pointers collected in endpoints and unnamed valid, as
      // the map holds pointers and no endpoint is released in this loop.
      e = AddEndpoint(DescriptionOf(u, id));
      for (int k = 0; k < 3; ++k)
        if (wanted[k]) on[k].push_back(id);
      continue;
    }
    // A known member: only its flags change, no description is built.
    LogDescription(u);
    e->SetIsLinked(u.IsLinked());
    const bool had[3] = {e->HasCameraVideo(), e->HasScreenVideo(), e->HasMediaVideo()};
    for (int k = 0; k < 3; ++k)
      if (had[k] != wanted[k]) (wanted[k] ? on[k] : off[k]).push_back(e->GetInfo().identifier);
    e->SetHasCameraVideo(wanted[0]);
    e->SetHasScreenVideo(wanted[1]);
    e->SetHasMediaFileVideo(wanted[2]);
  }
  // Members the snapshot does not name send no video any more, in table order.
  auto leftOut = [&off](AVEndpointImpl* e) {
    // The old flags decide which events are due, so they are read before being cleared below.
    if (e->HasCameraVideo()) off[0].push_back(e->GetInfo().identifier);
    if (e->HasScreenVideo()) off[1].push_back(e->GetInfo().identifier);
    if (e->HasMediaVideo()) off[2].push_back(e->GetInfo().identifier);
    e->SetHasCameraVideo(false);
    e->SetHasScreenVideo(false);
    e->SetHasMediaFileVideo(false);
  };
  // unnamed is complete only if the walk was used and each matched endpoint also had its
  // identifier known.
  if (ascending && !unknownWithEndpoint) {
    for (AVEndpointImpl* e : unnamed) leftOut(e);
  } else {
    // One walk of the table beside the sorted list of the members named.
    if (!ascending) std::sort(seen.begin(), seen.end());
    auto next = seen.begin();
    // Duplicates in seen do no harm, because the inner loop skips them on the way to the next tiny
    // id. Members added above are in seen and are left alone.
    for (auto& [tinyId, e] : m_endpoints) {
      while (next != seen.end() && *next < tinyId) ++next;
      if (next != seen.end() && *next == tinyId) continue;
      leftOut(e);
    }
  }
  // Here the streams that started are reported before those that stopped, the opposite of
  // EndpointsUpdate.
  Announce({{3, on[0]}, {7, on[1]}, {9, on[2]}, {4, off[0]}, {8, off[1]}, {10, off[2]}});
  // Requested after the delegate calls, and with just the unresolved records, unlike a join.
  if (!unresolved.empty()) TinyId2OpenId(unresolved, unresolvedRecords, 2);
}

void AVRoomMultiImpl::UpdateSpeakingEndpointList(const std::vector<std::uint64_t>& speaking,
                                                 const std::vector<std::uint64_t>& silent) {
  std::vector<std::string> audioOn, audioOff;
  std::vector<std::uint64_t> unresolved;
  const std::uint64_t self = GetSelfTinyId();
  for (std::uint64_t tinyId : speaking) {
    // The client's own id is ignored in the speaking list unless m_selfAudioSelected is set.
    if (tinyId == self && !m_selfAudioSelected) continue;
    const std::string id = IdentifierOf(tinyId);
    if (id.empty()) {
      unresolved.push_back(tinyId);
      continue;
    }
    AVEndpointImpl* e = FindEndpoint(tinyId);
    if (e == nullptr) {
      EndpointInfoInternal d;
      d.identifier = id;
      d.tiny_id = tinyId;
      // Someone heard before any join event gets an endpoint from identity alone; this raises the
      // audio event but no enter event.
      e = AddEndpoint(d);
      e->SetHasAudio(true);
      audioOn.push_back(e->GetId());
    } else if (!e->HasAudio()) {
      e->SetHasAudio(true);
      audioOn.push_back(e->GetId());
    }
  }
  if (!unresolved.empty()) {
    AVGUserInfoList bare;
    for (std::uint64_t tinyId : unresolved) {
      // A speaking list carries nothing but ids, so the parked record is bare. ToIdentifierSuccess
      // takes the video state from the endpoint for this kind.
      AVGUserInfo u;
      u.tinyId = tinyId;
      bare.push_back(u);
    }
    TinyId2OpenId(unresolved, bare, 3);
  }
  for (std::uint64_t tinyId : silent) {
    const std::string id = IdentifierOf(tinyId);
    if (id.empty()) {
      SOREL_ENGINE_LOG(kMembersFile, "identifier == NULL, tiny id = %llu.",
                       static_cast<unsigned long long>(tinyId));
      // A silent member without an identifier is dropped and not parked; no conversion is started
      // to report that it stopped.
      continue;
    }
    AVEndpointImpl* e = FindEndpoint(tinyId);
    if (e == nullptr) {
      SOREL_ENGINE_LOG(kMembersFile, "endpoint == NULL, tiny id = %llu.",
                       static_cast<unsigned long long>(tinyId));
      continue;
    }
    if (e->HasAudio()) {
      e->SetHasAudio(false);
      audioOff.push_back(e->GetId());
    }
  }
  // A member in both lists is switched on and then off, so it gets event 5 followed by 6 and ends
  // without audio.
  Announce({{5, audioOn}, {6, audioOff}});
}

// ---- identifier resolution ----

void AVRoomMultiImpl::TinyId2OpenId(const std::vector<std::uint64_t>& tinyIds,
                                    const AVGUserInfoList& users, std::int32_t kind) {
  if (!RoomEntered()) return;
  SOREL_ENGINE_LOG(kMembersFile, "tinyIdList.size = %d, tinyid_type = %d",
                   static_cast<int>(tinyIds.size()), kind);
  // The kind tells ToIdentifierSuccess how to replay the records: 1 joins, 2 video-state
  // snapshots, 3 speaking lists, 4 semi-automatic receiving.
  AVGUserInfoList& parked = m_pendingMemberLists[kind];
  // Parked before the request is made. If the request fails the records remain, and the next
  // successful conversion looks at them again.
  parked.insert(parked.end(), users.begin(), users.end());
  TinyIdToIdentifierJob* job = nullptr;
  if (!TinyIdToIdentifierJob::Create(&job)) return;
  std::uint32_t requestId = 0;
  if (job->Request(tinyIds, m_toIdentifierDelegate.get(), &requestId, kind) && requestId != 0) {
    auto it = m_toIdentifierJobs.find(requestId);
    // A job already stored under this request id is released before its entry is replaced.
    if (it != m_toIdentifierJobs.end()) it->second->Release();
    m_toIdentifierJobs[requestId] = job;
    // Remembered so that the answer, success or error, can clear it when its own request id comes
    // back.
    if (kind == 4) m_semiAutoRequestId = requestId;
    return;
  }
  job->Release();
}

void AVRoomMultiImpl::ToIdentifierSuccess(std::uint32_t requestId,
                                          const std::vector<IdPair>& ids) {
  SOREL_ENGINE_LOG(kMembersFile, "id_list.size = %d.", static_cast<int>(ids.size()));
  if (!RoomEntered()) return;
  if (requestId == m_semiAutoRequestId) m_semiAutoRequestId = 0;
  OpenIdManager* manager = nullptr;
  if (OpenIdManager::GetInstance(&manager)) {
    // The ids go into the table before the replay, because the loop below asks that table for each
    // parked member.
    manager->AddIdList(ids);
    manager->Release();
  } else {
    SOREL_ENGINE_LOG(kMembersFile,
                     "OpenIdService::GetInstance faield,failed to Save openIdList");
  }
  // Each success goes through the lists of all four kinds, whichever request it answers. Joins
  // come first, so the later kinds find those members in the table, and speaking comes last, so it
  // sees the video state the others have set.
  for (std::int32_t kind : {1, 2, 4, 3}) {
    auto parkedIt = m_pendingMemberLists.find(kind);
    if (parkedIt == m_pendingMemberLists.end()) continue;
    AVGUserInfoList& parked = parkedIt->second;
    std::vector<EndpointInfoInternal> resolved;
    std::vector<EndpointInfoInternal> lists[3];  // kind 4: camera, screen, media file
    for (std::size_t i = 0; i < parked.size();) {
      // A copy, since the record is erased from parked at the end of the pass while u is still
      // needed before that.
      const AVGUserInfo u = parked[i];
      const std::string id = IdentifierOf(u.tinyId);
      if (id.empty()) {
        SOREL_ENGINE_LOG(kMembersFile, "ERROR. AV_ERR_ENDPOINT_IDENTIFER_IS_NULL.");
        ++i;  // stays parked for a later conversion
        continue;
      }
      EndpointInfoInternal d = DescriptionOf(u, id);
      if (kind == 1) {
        if (auto stats = Statistics()) {
          std::uint32_t count = 0;
          std::string text;
          stats->GetJoinedMembers(&count, &text);
          // Adds one entry in the form RemoveJoinedEntry looks for, so that the member can be
          // taken out again when it leaves.
          stats->SetJoinedMembers(count + 1, text + id + "|");
        }
        resolved.push_back(d);
      } else if (kind == 2) {
        resolved.push_back(d);
      } else if (kind == 4) {
        // Camera needs video receive mode 1 and bit 0x20; screen and media file both need screen
        // receive mode 1 and bit 0x80. With bits 0x20 and both modes 1, only the camera list can
        // grow. No room info means nothing is wanted.
        const std::uint64_t bits = m_pRoomInfo != nullptr ? m_pRoomInfo->GetAuthBits() : 0;
        const bool video = m_pRoomInfo != nullptr && m_pRoomInfo->GetVideoRecvMode() == 1;
        const bool screen = m_pRoomInfo != nullptr && m_pRoomInfo->GetScreenRecvMode() == 1;
        const bool wanted[3] = {video && (bits & 0x20) != 0 && d.has_camera_video,
                                screen && (bits & 0x80) != 0 && d.has_screen_video,
                                screen && (bits & 0x80) != 0 && d.has_media_file_video};
        // A linked member goes into none of the lists, yet its record still leaves the parking
        // list below.
        for (int k = 0; k < 3 && !u.IsLinked(); ++k) {
          if (!wanted[k]) continue;
          bool dup = false;
          // The same member may have been parked more than once; it is to appear once in each
          // receive list.
          for (const auto& x : lists[k]) dup = dup || x.identifier == id;
          if (!dup) lists[k].push_back(d);
        }
      } else {
        if (AVEndpointImpl* e = FindEndpoint(u.tinyId)) {
          // The bare record knows nothing of video, and EndpointsUpdate applies every flag it is
          // given. Copying the present ones keeps a speaking update from switching the member's
          // video off.
          d.member_flag2 = e->GetInfo().member_flag2;
          d.is_linked = e->IsLinkedRoomUser();
          d.has_camera_video = e->HasCameraVideo();
          d.has_screen_video = e->HasScreenVideo();
          d.has_media_file_video = e->HasMediaVideo();
        } else {
          d.member_flag2 = 0;
          d.is_linked = d.has_camera_video = d.has_screen_video = d.has_media_file_video = false;
        }
        d.has_audio = true;
        resolved.push_back(d);
      }
      // The next record moves into place i, which is why i does not advance on this path.
      parked.erase(parked.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (kind == 1) {
      // An empty result is harmless here and below, since these methods then change nothing and
      // raise no event.
      EndpointsEnter(resolved);
    } else if (kind == 4) {
      // A member in several lists is added by the first call; the later ones find it in the table
      // and just name it in their receive list.
      for (int k = 0; k < 3; ++k)
        if (!lists[k].empty()) OnSemiAutoRecv(k, lists[k]);
    } else {
      EndpointsUpdate(resolved);
    }
  }
}

void AVRoomMultiImpl::ToIdentifierError(std::uint32_t requestId, std::int32_t code,
                                        const std::string& text) {
  SOREL_ENGINE_LOG(kMembersFile, "ToIdentifierError:code=%ld, desc=%s", static_cast<long>(code),
                   text.c_str());
  // Cleared on failure too, so that no finished request is taken for the running one.
  if (requestId == m_semiAutoRequestId) m_semiAutoRequestId = 0;
  auto it = m_toIdentifierJobs.find(requestId);
  if (it != m_toIdentifierJobs.end()) {
    // The table held the job's reference, so it is released before the entry goes. The parked
    // records stay for a later conversion.
    it->second->Release();
    m_toIdentifierJobs.erase(it);
  }
  if (auto recorder = platform::ComponentRegistry::instance().get<AVNodeRecorder>(
          kAVNodeRecordName)) {
    recorder->RecordNodeInfo(21000, 21999, code, 0);
  }
}

void AVRoomMultiImpl::ToTinyidSuccess(std::uint32_t, const std::vector<IdPair>& ids) {
  OpenIdManager* manager = nullptr;
  if (OpenIdManager::GetInstance(&manager)) {
    // Must come before LinkRoomInternal, which looks the stored identifier up in this same table.
    manager->AddIdList(ids);
    manager->Release();
  } else {
    SOREL_ENGINE_LOG(kMembersFile,
                     "OpenIdService::GetInstance faield,failed to Save openIdList");
  }
  // Conversions may also run without a link waiting; the callback field tells whether there is one
  // to resume.
  if (m_pConnectRoomCallback != nullptr) LinkRoomInternal();
}

void AVRoomMultiImpl::ToTinyidError(std::uint32_t requestId, std::int32_t, const std::string&) {
  auto it = m_toTinyidJobs.find(requestId);
  if (it != m_toTinyidJobs.end()) {
    it->second->Release();
    m_toTinyidJobs.erase(it);
  }
  // A waiting link cannot go on without its tiny id, so it is answered here and its callback field
  // freed for the next LinkRoom.
  if (m_pConnectRoomCallback != nullptr) OnLinkRoomComplete(AV_ERR_FAILED, "identifier to tinyid error");
}

}  // namespace morvane::av
