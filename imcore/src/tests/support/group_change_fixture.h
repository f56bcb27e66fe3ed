#pragma once
// The core per case with the group service's loopback peer mounted on the scripted service, the
// product's joined-group cache switched on, and recorders for the group change callbacks. The
// logged-in user is "owner" (tiny id 1000); group "g1" ("Public") is owned by it with members
// u1 (1001) and u2 (1002), and is in the cache.

#include <memory>
#include <string>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/tests/support/group_mount.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "imcore/src/utils.h"
#include "platform/MainLoop.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace imcore::testing {

// What one change call heard.
struct ChangeOutcome {
  int calls = 0;
  bool on_main = true;
  int32_t code = 0;
  std::string text;
  std::vector<GroupMemberResult> results;
  GroupPendencyMeta meta;
  std::vector<GroupPendencyItem> items;
  std::function<void()> at_done;  // runs inside `Done`

  void Note(int32_t c, const std::string& t) {
    ++calls;
    on_main = on_main && platform::MainLoop::instance().isMainThread();
    code = c;
    text = t;
  }
};
using ChangeOutcomePtr = std::shared_ptr<ChangeOutcome>;

class ChangeNotifyRecorder final : public IGroupNotifyCallback {
 public:
  explicit ChangeNotifyRecorder(ChangeOutcomePtr out) : out_(std::move(out)) {}
  void Done() override {
    out_->Note(0, "");
    if (out_->at_done) out_->at_done();
    delete this;
  }
  void Fail(int32_t code, const std::string& text) override {
    out_->Note(code, text);
    delete this;
  }

 private:
  ChangeOutcomePtr out_;
};

class ChangeMemberRecorder final : public IGroupMemberResultCallback {
 public:
  explicit ChangeMemberRecorder(ChangeOutcomePtr out) : out_(std::move(out)) {}
  void Done(const std::vector<GroupMemberResult>& results) override {
    out_->Note(0, "");
    out_->results = results;
    delete this;
  }
  void Fail(int32_t code, const std::string& text) override {
    out_->Note(code, text);
    delete this;
  }

 private:
  ChangeOutcomePtr out_;
};

class ChangePendencyRecorder final : public IGroupGetPendencyCallback {
 public:
  explicit ChangePendencyRecorder(ChangeOutcomePtr out) : out_(std::move(out)) {}
  void Done(const GroupPendencyMeta& meta, const std::vector<GroupPendencyItem>& items) override {
    out_->Note(0, "");
    out_->meta = meta;
    out_->items = items;
    delete this;
  }
  void Fail(int32_t code, const std::string& text) override {
    out_->Note(code, text);
    delete this;
  }

 private:
  ChangeOutcomePtr out_;
};

// "08 01 0A" → "08010a", as ToHexString writes bytes.
inline std::string ChangeHex(const std::string& spaced) {
  std::string out;
  for (char c : spaced)
    if (c != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

class GroupChangeFixture : public MsgManagerFixture {
 protected:
  static constexpr const char* kU2T = "tarsk.pbuseridtotinyid";

  void SetUp() override {
    MsgManagerFixture::SetUp();
    UserParts::Update([](UserParts& p) {
      p.group_assistant = [](const std::string& id) {
        return std::make_unique<GroupAssistant>(id);
      };
      p.group_manager = [](const std::string& id) { return std::make_unique<GroupManager>(id); };
    });
    Mount({{"owner", 1000}, {"u1", 1001}, {"u2", 1002}, {"u3", 1003}});
    peer::group::GroupPeer::Group g;
    g.type = "Public";
    g.name = "class";
    g.owner = 1000;
    g.members[1000].role = 400;
    g.members[1001] = {};
    g.members[1002] = {};
    groups_.PutGroup("g1", g);

    UserConfig config;
    config.storage = true;
    config.group_enable = true;
    config.member_flags = ~0ull;
    config.group_flags = ~0ull;
    ASSERT_TRUE(IMCoreCtx::GetInstance().InitUser(kSdkAppId, kAccountType, kAppIdAt3rd, "owner",
                                                  "1000", "a2", "10.0.0.1", "", config, nullptr));
    ASSERT_TRUE(platform::MainLoop::instance().runUntil(
        [&] { return Manager("owner") && Manager("owner")->IsReady(); }));
    Settle();
    GroupCacheInfo r;
    r.detail.group_id = "g1";
    r.detail.owner = "owner";
    r.self_info.role = 400;
    r.self_info.recv_opt = 0;
    Ga()->cache()->Put(r);
  }

  // The peer's users, also served by the id conversions.
  void Mount(const std::map<std::string, uint64_t>& users) {
    MountGroupPeer(peer_, groups_, users);
  }
  GroupAssistant* Ga() { return GroupAssistantOf("owner"); }
  GroupCacheInfo Cached() {
    GroupCacheInfo r;
    if (GroupAssistant* ga = Ga()) ga->cache()->GetCopy("g1", &r);
    return r;
  }
  // Lets queued task jobs, posted replies and what they queue run.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      OnTaskQueue("owner", [] {});
      platform::MainLoop::instance().runPending();
    }
  }
  bool Await(const ChangeOutcomePtr& out) {
    return platform::MainLoop::instance().runUntil([&] { return out->calls > 0; });
  }
  static ChangeOutcomePtr Outcome() { return std::make_shared<ChangeOutcome>(); }
  std::vector<std::string> Sent(const std::string& cmd) { return peer_.Bodies(cmd); }

  GroupManager mgr_{"owner"};
  peer::sso::SsoPeerAccounts accounts_;
  peer::sso::SsoCommandRouter router_{accounts_, [] { return int64_t{1700000000000}; }};
  peer::group::GroupPeer groups_{router_};
};

}  // namespace imcore::testing
