/*
 * Checks message records and the handles that read them, with the core running and one user logged
 * in. Records come from NewMsg or are built directly as nodes, are changed through record() and
 * are read back through Msg, so the cases cover how seq, rand and unique ids are formed, what an
 * empty handle answers and which values win. Two cases use several threads, one for the shared seq
 * counter and one for the lock on a node. The random source is shared by all nodes, so teardown
 * resets it before it shuts the core down.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "imcore/src/ctx.h"
#include "imcore/src/messages/elem.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/log_capture.h"

namespace imcore {
namespace {

// Builds a session node directly, outside the manager's cache. Its owner "stu_a" is what a
// message's identifier() returns later on.
SessionPtr MsgRecordSession(int32_t type, const std::string& sid) {
  pb::Session record;
  record.set_type(type);
  record.set_sid(sid);
  return std::make_shared<SessionNode>("stu_a", record);
}

class MsgRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake parts and the log capture are in place before the core starts, so startup already
    // uses them; the login needs the running core and comes last.
    testing::InstallFakeParts();
    lines_ = testing::CaptureLog();
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("stu_a", "10001"));
  }
  void TearDown() override {
    // RandomSeam installs a source that refers to a local variable of the test, so it must not
    // outlive the case.
    MsgNode::SetRandomSourceForTesting(nullptr);
    IMCoreCtx::GetInstance().Shutdown();
  }
  std::shared_ptr<testing::LogLines> lines_;
};

TEST_F(MsgRecordTest, NewMessageIdentity) {
  Msg first = Msg::NewMsg();
  Msg second = Msg::NewMsg();
  const pb::Msg& r = *first.GetPBMsg();
  EXPECT_EQ(first.GetStatus(), 1);
  EXPECT_TRUE(first.IsSelf());
  EXPECT_EQ(first.GetPriority(), 2);
  // Presence is checked apart from the values, because a field set to its default reads the same
  // as one never set.
  EXPECT_TRUE(r.has_priority() && r.has_msg_option() && r.has_flag() && r.has_server_time());
  EXPECT_EQ(r.msg_option(), 1u);
  EXPECT_FALSE(r.has_is_read());
  EXPECT_EQ(first.GetElemCount(), 0u);
  EXPECT_EQ(first.GetSession(), nullptr);
  EXPECT_LT(first.GetSeq(), 65536u);
  // Rand carries the 16-bit seq above 16 random bits: seq 7 with random part 0x2345 gives 0x72345.
  // The random part is never 0.
  EXPECT_EQ(first.GetRand() >> 16, first.GetSeq());
  EXPECT_NE(first.GetRand() & 0xffff, 0u);
  // The server time is present but not yet filled in, so GetTime falls back to the client time.
  EXPECT_EQ(first.GetTime(), r.client_time());
  // The counter wraps within 16 bits: 65535 is followed by 0.
  EXPECT_EQ(second.GetSeq(), (first.GetSeq() + 1) & 0xffff);
  EXPECT_FALSE(first.HasGap());
  EXPECT_EQ(first.GetMsgId(), std::to_string(first.GetRand()));
  // A unique id needs a conversation type, and a new message has no session yet.
  EXPECT_EQ(first.uniqueid(), 0u);
  EXPECT_TRUE(lines_->WaitContains("invalid session!"));
  EXPECT_TRUE(lines_->WaitContains("new MsgNode: " + std::to_string(first.GetSeq()) + "|" +
                                   std::to_string(first.GetRand()) + "|" +
                                   std::to_string(r.client_time())));
}

TEST_F(MsgRecordTest, TwoThreadsGetDistinctCounters) {
  // Two threads make 60000 messages, fewer than the 65536 values of the counter, so a repeated seq
  // can only come from a race and not from wrapping.
  constexpr int kEach = 30000;
  std::vector<uint64_t> a, b;
  a.reserve(kEach);
  b.reserve(kEach);
  MsgNode::SetRandomSourceForTesting([] { return 1u; });  // spares the device
  auto make = [](std::vector<uint64_t>* out) {
    for (int i = 0; i < kEach; ++i) out->push_back(MsgNode().record().seq());
  };
  std::thread t1(make, &a), t2(make, &b);
  t1.join();
  t2.join();
  std::set<uint64_t> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), 2u * kEach);
}

TEST_F(MsgRecordTest, UniqueIdsAndTime) {
  auto group = std::make_shared<MsgNode>(pb::Msg(), MsgRecordSession(2, "1234"));
  group->record().set_seq(7);
  group->record().set_rand(5);
  // A group id is the seq in the high 32 bits and rand in the low ones: 7 * 4294967296 + 5 =
  // 30064771077.
  EXPECT_EQ(Msg(group).uniqueid(), 30064771077ull);
  EXPECT_EQ(group->identifier(), "stu_a");

  auto c2c = std::make_shared<MsgNode>(pb::Msg(), MsgRecordSession(1, "tch_b"));
  c2c->record().set_client_time(100);
  c2c->record().set_rand(5);
  // A C2C id has the time in place of the seq: 100 * 4294967296 + 5 = 429496729605. With no server
  // time set, the client time of 100 is used.
  EXPECT_EQ(Msg(c2c).uniqueid(), 429496729605ull);
  c2c->record().set_server_time(200);
  EXPECT_EQ(Msg(c2c).GetTime(), 200);
  // The id moves with GetTime once the server time is known, so an id taken before that does not
  // match a later one.
  EXPECT_EQ(Msg(c2c).uniqueid(), (200ull << 32) | 5);

  auto odd = std::make_shared<MsgNode>(pb::Msg(), MsgRecordSession(9, "x"));
  // Type 9 has no rule for an id, so the result is 0.
  EXPECT_EQ(Msg(odd).uniqueid(), 0u);

  // Detaching keeps the owner.
  c2c->SetSession(nullptr);
  EXPECT_EQ(c2c->identifier(), "stu_a");
}

// A handle without a node answers with defaults and does not crash; status 1 and priority 2 are
// the same as those of a new message.
TEST_F(MsgRecordTest, EmptyHandleDefaultsAndIndexes) {
  Msg empty;
  EXPECT_EQ(empty.GetStatus(), 1);
  EXPECT_EQ(empty.GetPriority(), 2);
  EXPECT_EQ(empty.GetMsgId(), "0");
  EXPECT_EQ(empty.GetSender(), "");
  EXPECT_EQ(empty.GetTime(), 0);
  EXPECT_EQ(empty.GetSession(), nullptr);
  EXPECT_FALSE(empty.IsSelf());
  EXPECT_EQ(empty.GetSeq(), 0u);
  EXPECT_EQ(empty.GetRand(), 0u);
  EXPECT_EQ(empty.GetFlag(), 0u);
  EXPECT_EQ(empty.GetCustomInt(), 0);
  EXPECT_EQ(empty.GetCustomData(), "");
  EXPECT_EQ(empty.GetPBMsg(), nullptr);

  Msg msg = Msg::NewMsg();
  msg.GetPBMsg()->add_elems()->set_type(1);
  msg.GetPBMsg()->add_elems()->set_type(6);
  EXPECT_EQ(msg.GetElemType(1), 6);
  // The message has two elements, so index 2 is one past the end and gives type 0 and an empty
  // element.
  EXPECT_EQ(msg.GetElemType(2), 0);
  EXPECT_EQ(msg.GetElem(2).type, 0);
  Elem text;
  text.type = kElemText;
  text.text_elem.text = "LiveCommand_ImReady__3";
  msg.AddElem(text);
  Elem group_tips;
  group_tips.type = kElemGroupTips;
  msg.AddElem(group_tips);  // still appended, with its type alone
  EXPECT_EQ(msg.GetElemCount(), 4u);
  EXPECT_EQ(msg.GetElem(2).text_elem.text, "LiveCommand_ImReady__3");
  EXPECT_EQ(msg.GetElemType(3), kElemGroupTips);
  EXPECT_EQ(empty.GetElem(0).type, 0);
  msg.GetPBMsg()->set_flag(1);
  EXPECT_TRUE(msg.HasGap());
  Msg copy = msg;
  EXPECT_TRUE(copy == msg);
  Msg moved = std::move(copy);
  // Moving empties the source handle, and the target now refers to the message.
  EXPECT_FALSE(static_cast<bool>(copy));
  EXPECT_TRUE(moved == msg);
}

// The upload writes a voice's URLs and the status on the "Task" queue under the message's lock
// while the client reads and sets the message through its handle on the main loop: every
// element read is the one the upload wrote at one moment, and the client's settings hold.
TEST_F(MsgRecordTest, HandleReadsAndSetsWhileTheUploadWritesTheMessage) {
  Msg msg = Msg::NewMsg();
  const MsgPtr& node = msg.GetNode();
  {
    std::lock_guard<std::mutex> lock(node->mutex());
    node->record().add_elems()->set_type(kElemSound);
  }
  std::atomic<bool> done{false};
  std::thread upload([&] {
    // The bound ends the thread even if the reader never sets done.
    for (int k = 1; k <= 1000000 && !done.load(); ++k) {
      std::lock_guard<std::mutex> lock(node->mutex());
      pb::Msg::Elem* voice = node->record().mutable_elems(0);
      voice->clear_sound_elem();
      // Writes k % 4 + 1 copies of k, so the content tells its own length: k = 6 gives three URLs
      // "6". A mix of two writes breaks that rule.
      for (int i = 0; i <= k % 4; ++i) voice->mutable_sound_elem()->add_urls(std::to_string(k));
      node->record().set_status(k % 2 == 1 ? 2 : 3);
    }
  });
  std::vector<std::string> torn;
  for (int i = 0; i < 2000; ++i) {
    msg.SetCustomInt(i);
    msg.SetPriority(1 + i % 3);
    const Elem e = msg.GetElem(0);
    const std::vector<std::string>& urls = e.sound_elem.urls;
    // No URLs is a valid state too: the element starts that way until the upload's first write.
    const bool whole =
        urls.empty() ||
        (urls.size() == static_cast<size_t>(std::stoi(urls.front()) % 4 + 1) &&
         std::all_of(urls.begin(), urls.end(), [&](auto& u) { return u == urls.front(); }));
    if (!whole) torn.push_back(std::to_string(urls.size()) + " URLs from " + urls.front());
    // These checks are EXPECT and not ASSERT, as an early return would destroy the thread before
    // it is joined and end the process.
    EXPECT_EQ(msg.GetElemCount(), 1u);
    EXPECT_EQ(msg.GetElemType(0), kElemSound);
    EXPECT_EQ(msg.GetCustomInt(), i);
    EXPECT_EQ(msg.GetPriority(), 1 + i % 3);
    EXPECT_TRUE(msg.IsSelf());
    EXPECT_EQ(msg.GetFlag(), 0u);
  }
  done = true;
  upload.join();
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(torn.empty()) << torn.size() << " torn, first: " << torn.front();
}

TEST_F(MsgRecordTest, RandomSeam) {
  int draws = 0;
  // The first two draws give 0 and are rejected; the third, 0x12345, is cut to its low 16 bits,
  // 0x2345.
  MsgNode::SetRandomSourceForTesting(
      [&draws]() -> uint32_t { return ++draws < 3 ? 0u : 0x12345u; });
  MsgNode redrawn;
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(redrawn.record().rand() & 0xffff, 0x2345u);

  // A source that throws makes the node fall back to the clock plus std::rand().
  MsgNode::SetRandomSourceForTesting([]() -> uint32_t {
    throw std::system_error(std::make_error_code(std::errc::io_error), "random_device");
  });
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::srand(77);
    int r = std::rand();
    // Seeding again with 77 makes the node's own std::rand() call return the value just read into
    // r.
    std::srand(77);
    int64_t before = IMCoreCtx::GetInstance().GetTime();
    MsgNode fallback;
    // The expected value uses the second read beforehand. If the clock moved on before the node
    // was made, the sum would not match, so the attempt is dropped.
    if (fallback.record().client_time() != before) continue;  // a second passed; try again
    EXPECT_EQ(fallback.record().rand() & 0xffff, static_cast<uint64_t>(before + r) & 0xffff);
    return;
  }
  FAIL() << "the clock never held still";
}

}  // namespace
}  // namespace imcore
