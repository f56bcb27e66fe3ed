#pragma once
// What the group tests share: the record of a group callback's answers and the start of a core
// whose user "alice" has the real group assistant and every member and group field on.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "imcore/src/ctx.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/user_parts.h"
#include "platform/MainLoop.h"

namespace imcore::testing {

// How often a callback was answered each way and its failure; a test's outcome adds what its
// `Done` brings.
struct GroupAnswer {
  int dones = 0;
  int fails = 0;
  int32_t code = 0;
  std::string text;
  bool called() const { return dones + fails > 0; }
};

// Records `Fail` into `Out` (a `GroupAnswer`); the test's recorder adds `Done`.
template <class Interface, class Out>
class GroupRecorder : public Interface {
 public:
  explicit GroupRecorder(Out* out) : out_(out) {}
  void Fail(int32_t code, const std::string& text) override {
    ++out_->fails;
    out_->code = code;
    out_->text = text;
  }

 protected:
  Out* out_;
};

// Installs the fake parts with the real group assistant (and what `parts` adds), serves the
// shared environment and the identifier table `ids` from `peer`, starts the core and logs
// "alice" (tiny id 1001) in with every member and group flag on (and what `config` adds).
inline void StartGroupCore(ImServicePeer& peer, std::map<std::string, uint64_t> ids,
                           const std::function<void(UserParts&)>& parts = {},
                           const std::function<void(UserConfig&)>& config = {}) {
  platform::MainLoop::instance().setMainThread();
  InstallFakeParts();
  UserParts::Update([&](UserParts& p) {
    p.group_assistant = [](const std::string& id) { return std::make_unique<GroupAssistant>(id); };
    if (parts) parts(p);
  });
  peer.Serve(*SharedEnv());
  peer.ServeIdConversion(std::move(ids));
  StartCore();
  // Flags of all ones leave the cache's default member and group settings.
  UserConfig c;
  c.member_flags = ~0ull;
  c.group_flags = ~0ull;
  if (config) config(c);
  ASSERT_TRUE(LoginReady("alice", "1001", c));
}

}  // namespace imcore::testing
