#pragma once
// The client's room object. A live room has two halves, the messaging group (KivraRoomIMManager)
// and the audio/video room (KivraRoomAVManager). The manager checks the request, chooses and
// checks the group id, runs the halves group first, audio/video second, undoes the group step
// when the audio/video step fails (a created group is deleted, a joined one quit, without
// waiting or reporting), keeps the current room and answers each request once on the main loop.
//
// Requests (create, join, switch, quit) run one at a time in arrival order: each starts when
// the previous one delivered its result. `roomDisconnect` is not queued.
//
// States: no room (option none, room id 0, not host) and in a room (the option, room id and host
// flag of the last successful request). A request in progress leaves the stored room as it is;
// a quit drops it at once, before its group step answers; a dropped audio/video room drops it.
//
// Group id rule: the IM part's non-empty `imGroupId`, else the option's generator, else the IM
// manager's default rule. A group id is invalid when it holds a byte >= 0x80, begins with
// "@BRY#", holds a character outside 32..126 or is longer than 48; the empty id is valid.
//
// Thread: the main loop.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kivra/KivraResult.h"
#include "platform/ThreadChecker.h"

namespace kivra {

class KivraRoomOption;

class KivraRoomManager {
 public:
  static KivraRoomManager& getInstance();

  void createRoom(int32_t roomId, std::shared_ptr<KivraRoomOption> option, KivraSucc succ,
                  KivraFail failed);
  void joinRoom(int32_t roomId, std::shared_ptr<KivraRoomOption> option, KivraSucc succ,
                KivraFail failed);
  void switchRoom(int32_t roomId, std::shared_ptr<KivraRoomOption> option, KivraSucc succ,
                  KivraFail failed);
  void quitRoom(KivraSucc succ, KivraFail failed) {
    quitRoom(true, std::move(succ), std::move(failed));
  }
  // The flag changes nothing.
  void quitRoom(bool flag, KivraSucc succ, KivraFail failed);
  // The audio/video room dropped: leave the group and drop the room.
  void roomDisconnect();

  std::string getGroupId(const std::shared_ptr<KivraRoomOption>& option, int32_t roomId) const;
  static bool isInvalidRoomOption(const std::shared_ptr<KivraRoomOption>& option);
  static bool isInvalidGroupId(const std::string& groupId);
  void releaseSrc();

  int32_t getRoomId() const;
  bool getIsHost() const;
  std::shared_ptr<KivraRoomOption> option() const;
  int64_t pushState() const { return pushState_; }
  int64_t recordState() const { return recordState_; }

 private:
  // The one answer of a request: delivered on the main loop, then the next request starts.
  struct Reply;
  KivraRoomManager() = default;
  void enqueue(std::function<void()> start);
  void finishRequest();
  std::shared_ptr<Reply> makeReply(KivraSucc succ, KivraFail failed);
  void answer(const std::shared_ptr<Reply>& reply);
  void answer(const std::shared_ptr<Reply>& reply, const std::string& module, int32_t code,
              const std::string& msg);
  void storeRoom(const std::shared_ptr<Reply>& reply, int32_t roomId,
                 std::shared_ptr<KivraRoomOption> option, bool isHost);

  void runEnter(bool create, int32_t roomId, std::shared_ptr<KivraRoomOption> option,
                const std::shared_ptr<Reply>& reply);
  void runSwitch(int32_t roomId, std::shared_ptr<KivraRoomOption> option,
                 const std::shared_ptr<Reply>& reply);
  void runQuit(const std::shared_ptr<Reply>& reply);

  platform::ThreadChecker thread_;
  bool isHost_ = false;
  int32_t roomId_ = 0;
  int64_t pushState_ = -1;
  int64_t recordState_ = -1;
  std::shared_ptr<KivraRoomOption> option_;
  std::deque<std::function<void()>> pending_;
  bool running_ = false;
};

}  // namespace kivra
