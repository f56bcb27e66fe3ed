#pragma once
// The multi-member room as the API shows it. Every call forwards to the engine's room proxy,
// looked up again through the context on each call (none without a live room).
//
// Completions reach the application on the main thread: authority and whole-role changes through
// `SorelChangeDelegateOnMainThread`, control-role changes through `SorelDelegate`, view requests,
// link and unlink through blocks. A completion raised while the originating call runs is
// delivered after it returned (except link and unlink without a room, answered in place).
//
// Authority and whole-role changes: each change's completion answers its own wrapper, also
// when a later change of the same kind took the room's slot meanwhile, or the room is gone.
//
// View requests and cancellations: each keeps its own block with the room under a token; the
// engine's completion finds the room through a weak handle and calls that block once with its
// own result. Blocks still pending when the room goes are answered 1201 "room not exist" on a
// later turn of the main loop.
//
// Thread: the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "av/client/SorelParams.h"
#include "platform/Value.h"

namespace morvane::av {

class AVRoomProxy;
class SorelContextImpl;
class SorelEndpoint;

class SorelChangeDelegate {
 public:
  virtual ~SorelChangeDelegate() = default;
  virtual bool AnswersChangeAuthority() const { return true; }
  virtual void OnChangeAuthority(std::int32_t code, const std::string& errinfo) {}
};

class SorelChangeRoleDelegate {
 public:
  virtual ~SorelChangeRoleDelegate() = default;
  virtual bool AnswersChangeRole() const { return true; }
  virtual void OnChangeRoleDelegate(std::int32_t code, const std::string& errinfo) {}
};

// Holds a change delegate weakly and delivers its completion, posted while the flag is set.
class SorelChangeDelegateOnMainThread
    : public std::enable_shared_from_this<SorelChangeDelegateOnMainThread> {
 public:
  static std::shared_ptr<SorelChangeDelegateOnMainThread> initWithDelegate(
      std::weak_ptr<SorelChangeDelegate> delegate);
  static std::shared_ptr<SorelChangeDelegateOnMainThread> initWithRoleDelegate(
      std::weak_ptr<SorelChangeRoleDelegate> delegate);

  bool alwaysPostToMainThread() const { return m_alwaysPost; }
  void setAlwaysPostToMainThread(bool post) { m_alwaysPost = post; }

  void OnChangeAuthority(std::int32_t code, const std::string& errinfo);
  void OnChangeAuthoritySafe(std::int32_t code, const std::string& errinfo);
  void OnChangeRoleDelegate(std::int32_t code, const std::string& errinfo);
  void OnChangeRoleDelegateSafe(std::int32_t code, const std::string& errinfo);

 private:
  SorelChangeDelegateOnMainThread() = default;
  std::weak_ptr<SorelChangeDelegate> m_authority;
  std::weak_ptr<SorelChangeRoleDelegate> m_role;
  bool m_alwaysPost = true;
};

using SorelRoomBlock = std::function<void(std::int32_t code, const std::string& message)>;

// The room as the application sees it: view requests, role changes and the quality snapshot.
// Every block and delegate is answered on the main thread.
class SorelRoomMulti {
 public:
  virtual ~SorelRoomMulti() = default;
  virtual std::uint32_t roomId() { return 0; }

  virtual void ChangeAVControlRole(const std::optional<std::string>& role,
                                   std::weak_ptr<SorelChangeRoleDelegate> delegate) = 0;
  // `srcTypes[i]` is the video source type of `identifiers[i]`.
  virtual void requestViewList(const std::optional<std::vector<std::string>>& identifiers,
                               const std::optional<std::vector<std::int64_t>>& srcTypes,
                               SorelRoomBlock block) = 0;
  virtual void cancelAllview(SorelRoomBlock block) = 0;
  // The room's quality snapshot (a map of decimal texts), or none.
  virtual std::optional<platform::Value> GetQualityParam() = 0;
};

class SorelRoomMultiImpl : public SorelRoomMulti,
                           public std::enable_shared_from_this<SorelRoomMultiImpl> {
 public:
  static std::shared_ptr<SorelRoomMultiImpl> initWithContext(
      const std::shared_ptr<SorelContextImpl>& context);
  ~SorelRoomMultiImpl() override;

  // The room proxy, or null when the context, its native object or the room is missing.
  AVRoomProxy* nativeRoom() const;
  AVRoomProxy* getNativeObj() const { return nativeRoom(); }

  std::uint32_t roomId() override;
  std::int32_t getEndpointCount();
  // Null without a room.
  std::optional<std::vector<std::shared_ptr<SorelEndpoint>>> GetEndpointList();
  std::shared_ptr<SorelEndpoint> GetEndpointByIndex(std::int32_t index) { return nullptr; }
  std::shared_ptr<SorelEndpoint> GetEndpointById(const std::optional<std::string>& identifier);
  std::optional<std::string> getQualityTips();
  static std::optional<std::string> getWifiName() { return std::nullopt; }

  void ChangeAuthoritybyBit(std::uint64_t bits, const std::optional<SorelBytes>& buffer,
                            std::weak_ptr<SorelChangeDelegate> delegate);
  void ChangeAVControlRole(const std::optional<std::string>& role,
                           std::weak_ptr<SorelChangeRoleDelegate> delegate) override;
  void ChangeRoleTotally(const std::optional<std::string>& role,
                         std::weak_ptr<SorelChangeRoleDelegate> delegate);
  // Take the pending wrapper out and deliver; 1 when none was pending, else 0.
  std::int32_t ChangeAuthoritycallback(std::int32_t code, const std::string& message);
  std::int32_t ChangeRoleTotallyCallback(std::int32_t code, const std::string& message);

  void linkRoom(std::uint32_t roomId, const std::optional<std::string>& identifier,
                const std::optional<std::string>& authBuff, SorelRoomBlock block);
  void unlinkRoom(SorelRoomBlock block);
  bool fillCustomData(const SorelCustomData& data);

  void requestViewList(const std::optional<std::vector<std::string>>& identifiers,
                       const std::optional<std::vector<std::int64_t>>& srcTypes,
                       SorelRoomBlock block) override;
  void cancelAllview(SorelRoomBlock block) override;
  std::int32_t requestAudioList(const std::optional<std::vector<std::string>>& identifiers);
  std::int32_t cancelAudioList();

  std::optional<platform::Value> GetQualityParam() override;
  // The 16 statistics counters as decimal texts, or none.
  std::optional<std::vector<std::string>> getStatisticsParam();

  std::shared_ptr<SorelContextImpl> context() const { return m_context.lock(); }
  void setContext(const std::shared_ptr<SorelContextImpl>& context) { m_context = context; }

  std::size_t PendingViewBlocksForTesting() const { return m_viewBlocks.size(); }

 private:
  SorelRoomMultiImpl() = default;
  // Calls and forgets the block kept under `token`; a token already answered does nothing.
  void CompleteViewBlock(std::uint64_t token, std::int32_t code, const std::string& message);
  std::uint64_t KeepViewBlock(SorelRoomBlock block);
  // The completion of a change started with `wrapper`: through `answer` while `wrapper` still
  // holds `slot`, else straight to the wrapper's `direct` (a later change took the slot).
  SorelRoomBlock ChangeCompletion(
      std::shared_ptr<SorelChangeDelegateOnMainThread> SorelRoomMultiImpl::*slot,
      std::shared_ptr<SorelChangeDelegateOnMainThread> wrapper,
      std::int32_t (SorelRoomMultiImpl::*answer)(std::int32_t, const std::string&),
      void (SorelChangeDelegateOnMainThread::*direct)(std::int32_t, const std::string&));

  std::weak_ptr<SorelContextImpl> m_context;
  std::shared_ptr<SorelChangeDelegateOnMainThread> m_authorityWrapper;
  std::shared_ptr<SorelChangeDelegateOnMainThread> m_roleWrapper;
  std::map<std::uint64_t, SorelRoomBlock> m_viewBlocks;  // view requests and cancellations
  std::uint64_t m_nextToken = 1;
};

// Builds the quality dictionary from a room quality record (exposed for tests).
struct AVRoomQualityParam;
platform::Value SorelBuildQualityDictionary(const AVRoomQualityParam& record);

}  // namespace morvane::av
