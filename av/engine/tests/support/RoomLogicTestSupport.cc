/*
 * Records what a real room logic reports as short strings and rows of numbers, and tears such a
 * logic down. RecordingRoomSink keeps notifications in arrival order and passes state changes and
 * hello records to two optional hooks; the request, accept and quit recorders keep one row per
 * callback, ending with whether it ran on the main thread. Each recorder has its own lock, and its
 * getters return copies. DestroyRoomLogic ends a logic and waits until no channel sinks are left.
 */
#include "av/engine/tests/support/RoomLogicTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "av/engine/RoomLogic/HelloData.h"
#include "av/engine/RoomLogic/MemberPushes.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/RoomPushFamilies.h"
#include "av/engine/VideoLogic/AVGSubVideoLogic.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "avbase/arch/xpnet.h"
#include "avbase/arch/xpthread.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/BIBundle.h"
#include "avbase/tests/support/TestMainThread.h"

namespace avengine_test {

using namespace morvane::av;

std::vector<std::uint64_t> UinsOf(bi_array* users) {
  std::vector<std::uint64_t> uins;
  if (users == nullptr) return uins;
  for (std::int32_t i = 0; i < users->GetCount(); ++i) {
    bi_object* object = nullptr;
    if (!users->GetObject(i, &object)) continue;
    // Net states are read as well as user infos, so AddList can serve both kinds of list. An
    // object of neither kind adds no uin but is still released below.
    if (auto* info = dynamic_cast<tagAVGUserInfo*>(object)) uins.push_back(info->u64Uin);
    if (auto* state = dynamic_cast<tagAVGUserNetState*>(object)) uins.push_back(state->u64Uin);
    object->Release();
  }
  return uins;
}

void RecordingRoomSink::Add(const std::string& event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.push_back(event);
}

void RecordingRoomSink::AddList(const std::string& name, bi_array* users) {
  std::string text = name;
  // Tells a missing list from an empty one: "join null" against plain "join".
  if (users == nullptr) text += " null";
  for (std::uint64_t uin : UinsOf(users)) text += " " + std::to_string(uin);
  Add(text);
}

void RecordingRoomSink::RoomLogic_OnStateChanged(ICoreRoomLogic* logic, std::uint32_t from,
                                                 std::uint32_t to) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_states.push_back(to);
    m_events.push_back("state " + std::to_string(from) + "->" + std::to_string(to));
  }
  // Called after the lock is released, because the hook may call into the logic or this recorder;
  // a notification arriving on the same thread would otherwise block on the non-recursive mutex.
  // The new state is already recorded by then.
  if (onState) onState(logic, to);
}

void RecordingRoomSink::RoomLogic_OnHelloBegin(ICoreRoomLogic*, tagHelloSend* send) {
  // The hook runs first, so once "hello" shows up in the events the record has been filled.
  if (onHelloBegin) onHelloBegin(send);
  Add("hello");
}

void RecordingRoomSink::RoomLogic_OnHelloEnd(ICoreRoomLogic*, std::uint32_t rtt,
                                             std::uint16_t loss) {
  Add("helloend " + std::to_string(rtt) + " " + std::to_string(loss));
}

void RecordingRoomSink::RoomLogic_OnServerRefused(ICoreRoomLogic*, std::uint16_t sub,
                                                  std::int32_t code) {
  Add("refused " + std::to_string(sub) + " " + std::to_string(code));
}

void RecordingRoomSink::RoomLogic_OnUserNetStateNotify(ICoreRoomLogic*, bi_array* states) {
  AddList("netstate", states);
}

void RecordingRoomSink::RoomLogic_OnRecvQosPush(ICoreRoomLogic*, tagAVGAbilityOption*,
                                                tagQosAudioParam* audio, tagVideoQosPush* video) {
  char text[256];
  std::string line = "qos audio ";
  if (audio != nullptr) {
    std::snprintf(text, sizeof text, "%u %x %x", audio->dwSampleRate, audio->dwSwitches,
                  audio->wSwitches);
    line += text;
  } else {
    line += "none";
  }
  line += " video ";
  // Without a video record the line stops here and has no small or sub part: "qos audio none video
  // none".
  if (video == nullptr) {
    Add(line + "none");
    return;
  }
  // Example: a big stream of 640x480 with udtSwitch 1 and refresh 0, no small stream and a sub
  // udtSwitch of 2 give "video 640x480 1 0 small none sub 2".
  if (video->big) {
    std::snprintf(text, sizeof text, "%ux%u %u %u", video->big->param.big.width,
                  video->big->param.big.height, video->big->udtSwitch, video->big->refresh);
    line += text;
  } else {
    line += "none";
  }
  line += " small " + (video->small ? std::to_string(video->small->udtSwitch) : "none");
  line += " sub " + (video->sub ? std::to_string(video->sub->udtSwitch) : "none");
  Add(line);
}

void RecordingRoomSink::RoomLogic_OnRecvOtherScPush(ICoreRoomLogic*, tagScPushPacketRecv* push) {
  Add("other " + std::to_string(push->wSubCmd));
}

std::vector<std::string> RecordingRoomSink::Events() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

std::vector<std::string> RecordingRoomSink::EventsOf(const std::string& prefix) {
  std::vector<std::string> out;
  // Events() takes the lock and returns a copy, so this method must not lock as well. The match is
  // on leading characters, not whole words: the prefix "hello" also finds "helloend 20 0".
  for (const std::string& e : Events()) {
    if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  }
  return out;
}

std::vector<std::uint32_t> RecordingRoomSink::States() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_states;
}

void RecordingRoomSink::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.clear();
  m_states.clear();
}

void RecordingRequest::OnRequestCallback(IAVGRoomRequestCallback*, std::int32_t eResult,
                                         std::int32_t nRetCode, tagCsCmdDataReply*,
                                         std::uint32_t roomId, std::uint32_t bNewRoom,
                                         std::uint32_t value,
                                         const std::vector<tagRoomUserEntry>&) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back(
      {eResult, nRetCode, roomId, bNewRoom, value, xpthread_selfid() == GetMainThreadId() ? 1 : 0});
}

std::vector<std::vector<std::int64_t>> RecordingRequest::Calls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

void RecordingAccept::OnAcceptCallback(std::int32_t eResult, std::int32_t nRetCode,
                                       std::uint32_t roomId, bi_array* members,
                                       std::uint32_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A count of -1 stands for a null list, 0 for a list without members.
  m_calls.push_back({eResult, nRetCode, roomId, members != nullptr ? members->GetCount() : -1,
                     value, xpthread_selfid() == GetMainThreadId() ? 1 : 0});
}

std::vector<std::vector<std::int64_t>> RecordingAccept::Calls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

void RecordingQuit::OnQuitCallback(std::int32_t eResult, tagCsCmdDataReply* reply,
                                   std::uint32_t roomId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back({eResult, reply != nullptr ? reply->nRetCode : 1, roomId,
                     xpthread_selfid() == GetMainThreadId() ? 1 : 0});
}

std::vector<std::vector<std::int64_t>> RecordingQuit::Calls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

tagCsServerEntry LocalTcpEntry(std::uint16_t port) {
  tagCsServerEntry e;
  e.dwIP = xpnet_inet_addr("127.0.0.1");
  e.wPort = port;
  e.cTCP = 1;
  return e;
}

int NetworkThreadCount() {
  // Thread names are cut to 15 characters.
  static const std::string kName = std::string("sdk_task_network").substr(0, 15);
  int n = 0;
  // With an error code the walk does not throw: if the directory can't be read, the count so far
  // is returned.
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    // A thread that ends during the walk may leave no name to read and is then not counted. The
    // name has 16 characters, so the comparison is with "sdk_task_networ", and another thread with
    // the same first 15 would count too.
    if (std::getline(comm, name) && name == kName) ++n;
  }
  return n;
}

void DestroyRoomLogic(CAVGRoomLogic*& logic) {
  if (logic == nullptr) return;
  logic->Destroy();
  logic->Release();
  // Clears the caller's own pointer, since the object may be deleted once the reference is gone.
  // The waiting below therefore uses no member of it.
  logic = nullptr;
  auto& tmt = avbase_test::TestMainThread::get();
  SyncTaskThread();
  // The count is read through the class and not through the released object, so the wait ends only
  // when it reaches zero for the class.
  tmt.runUntil([] { return CAVGRoomLogic::LiveChannelSinksForTesting() == 0; });
  SyncTaskThread();
  tmt.drain();
}

void RecordingRoomSink::RoomLogic_OnBanNotify(morvane::av::ICoreRoomLogic*,
                                              const morvane::av::tagBanNotifyInfo& info) {
  // Example: a ban of uin 7 with time 60 and 30 remaining is recorded as "ban 1 7 60 30".
  Add("ban " + std::to_string(info.bBanned ? 1 : 0) + " " + std::to_string(info.u64Uin) + " " +
      std::to_string(info.dwTime) + " " + std::to_string(info.dwRemainTime));
}

}  // namespace avengine_test
