/*
 * Checks where HarlCallbackAdapter sends the notices that the modules raise. Notices are raised on
 * the harl thread, and the tests then look at two receivers: the HarlDataAdapter mirror, whose
 * getters give the latest state, and the upper object, whose recorded calls show the content and
 * the delivering thread. The owner function decides whether a network state counts as foreground
 * or background. Later tests swap in upper objects of their own to check object lifetime and the
 * optional operations.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "harl/HarlSDK/source/HarlCallbackAdapter.h"
#include "harl/HarlSDK/source/HarlDataAdapter.h"
#include "harl/base/HarlDataFiles.h"
#include "harl/tests/HarlTestThreads.h"
#include "harl/tests/TestSupport.h"

namespace harl {
namespace {

using testing::RecordingUpper;
using testing::TestThreads;

class CallbacksTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    upper_ = std::make_shared<RecordingUpper>(t_.main);
    mirror_ = std::make_unique<HarlDataAdapter>([] { return 1; });
    // File writes run inline, so a test can read the file as soon as the notice has been handled.
    mirror_->setFileWriterForTesting([](std::function<void()> w) { w(); });
    // The owner is asked for through a function, so a test changes the outcome of the next notice
    // by setting owner_.
    adapter_ = std::make_unique<HarlCallbackAdapter>(t_.threads(), *mirror_, upper_,
                                                     [this] { return owner_; });
  }
  // Raises on "harlthread", as the modules do, then lets deliveries run.
  void raise(std::function<void()> f) {
    t_.harl.postAndWait(std::move(f));
    t_.drain();
  }

  // Members are destroyed in reverse order, so the threads and the mirror outlive the adapter that
  // refers to them.
  TestThreads t_;
  int owner_ = 1;
  std::shared_ptr<RecordingUpper> upper_;
  std::unique_ptr<HarlDataAdapter> mirror_;
  std::unique_ptr<HarlCallbackAdapter> adapter_;
};

// The same connected notice is raised twice. With owner 2 it sets only the background side of the
// mirror and stays below; with owner 1 it sets the foreground side and goes up on the main loop.
TEST_F(CallbacksTest, NetworkStateMirrorAndUpward) {
  owner_ = 2;
  raise([&] { adapter_->NotifyNetworkState(2, 1, 3, "10.0.0.1", 8080, 1); });
  EXPECT_TRUE(mirror_->isBgConnectedImpl());
  EXPECT_FALSE(mirror_->isConnectedImpl());
  EXPECT_EQ(mirror_->getBgConnTypeImpl(), 1);
  EXPECT_TRUE(upper_->calls().empty()) << "background states stay below";

  owner_ = 1;
  raise([&] { adapter_->NotifyNetworkState(2, 1, 3, "10.0.0.1", 8080, 1); });
  EXPECT_TRUE(mirror_->isConnectedImpl());
  EXPECT_EQ(mirror_->getConnTypeImpl(), 1);
  auto calls = upper_->callsOf("onHarlNetworkState");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].thread, "main");
  const Dict& d = calls[0].info;
  EXPECT_EQ(DictString(d, "state"), "3");
  EXPECT_EQ(DictString(d, "ssoip"), "10.0.0.1");
  EXPECT_EQ(DictString(d, "ssoport"), "8080");
  EXPECT_EQ(DictString(d, "isShowUI"), "1");
  EXPECT_EQ(DictString(d, "isAppInvoke"), "1");

  upper_->clear();
  raise([&] { adapter_->NotifyNetworkState(5, 1, 6, "", 0, 2); });
  ASSERT_EQ(upper_->callsOf("onHarlNetworkState").size(), 1u);
  EXPECT_EQ(DictString(upper_->calls()[0].info, "isShowUI"), "0");
  EXPECT_TRUE(mirror_->isConnectedImpl()) << "state 6 leaves the mirror";

  // State 2 replaces connected with connecting; state 5 ends that too and leaves the connection
  // type at 0.
  raise([&] { adapter_->NotifyNetworkState(1, 1, 2, "", 0, 2); });
  EXPECT_TRUE(mirror_->isConnectingImpl());
  EXPECT_FALSE(mirror_->isConnectedImpl());
  raise([&] { adapter_->NotifyNetworkState(1, 1, 5, "", 0, 2); });
  EXPECT_FALSE(mirror_->isConnectingImpl());
  EXPECT_EQ(mirror_->getConnTypeImpl(), 0);
}

TEST_F(CallbacksTest, ServerTimeCostAndPersistence) {
  const std::int64_t local = 1'700'000'000'000;
  raise([&] { adapter_->NotifyServerTime(1'700'000'100, 7000, local); });
  EXPECT_EQ(mirror_->getServerTimeDiffImpl(), 0) << "a 7-second round trip is ignored";
  std::string content;
  EXPECT_FALSE(DeSerializeFromFile(GetServerTimeDiffPath(), &content));

  raise([&] { adapter_->NotifyServerTime(1'700'000'100, 2000, local); });
  // The server is 100 seconds ahead of the local time; half of the 2000 ms round trip adds 1
  // second, which gives 101.
  EXPECT_EQ(mirror_->getServerTimeDiffImpl(), 101);
  ASSERT_TRUE(DeSerializeFromFile(GetServerTimeDiffPath(), &content)) << "enciphered form";
  EXPECT_EQ(content, "101");
  std::string raw;
  ASSERT_TRUE(DeSerialize(GetServerTimeDiffPath(), &raw, false));
  // A plain read must not show the digits, which tells the enciphered form from a file written as
  // text.
  EXPECT_EQ(raw.find("101"), std::string::npos);
  EXPECT_EQ(upper_->callsOf("onHarlServerTimeUpdated").size(), 2u) << "the upper object sees both";
}

TEST_F(CallbacksTest, ServerTimeFileIsReadOnce) {
  ASSERT_TRUE(SerializeToFile(GetServerTimeDiffPath(), "-42"));
  HarlDataAdapter fresh;
  EXPECT_EQ(fresh.getServerTimeDiffImpl(), -42);

  // A stored difference of 0 must count as read. If 0 meant "not loaded yet", the later 77 would
  // be picked up.
  HarlDataAdapter zero;
  ASSERT_TRUE(SerializeToFile(GetServerTimeDiffPath(), "0"));
  EXPECT_EQ(zero.getServerTimeDiffImpl(), 0);
  ASSERT_TRUE(SerializeToFile(GetServerTimeDiffPath(), "77"));
  EXPECT_EQ(zero.getServerTimeDiffImpl(), 0) << "the file is not read a second time";
}

TEST_F(CallbacksTest, PhoneNetworkTypeAndPollAndHttpList) {
  // The value is -1 until the first notice arrives.
  EXPECT_EQ(mirror_->getPhoneNetworkTypeImpl(), -1);
  raise([&] { adapter_->NotifyPhoneNetworkType(1); });
  raise([&] { adapter_->NotifyPhoneNetworkType(0); });
  EXPECT_EQ(mirror_->getPhoneNetworkTypeImpl(), 0);
  // Each change also goes up, in order, on the main loop.
  auto types = upper_->callsOf("onHarlPhoneNetworkType");
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(DictString(types[0].info, "type"), "1");
  EXPECT_EQ(DictString(types[1].info, "type"), "0");
  EXPECT_EQ(types[1].thread, "main");
  raise([&] { adapter_->NotifyPollIpOver(true); });
  EXPECT_TRUE(mirror_->isPollIpOverImpl());
  // With false as the last argument, the second list is the one mirrored.
  raise([&] {
    adapter_->NotifyHttpIPList({{"1.1.1.1", 80}}, {{"2.2.2.2", 8080}, {"3.3.3.3", 443}}, false);
  });
  auto list = mirror_->getHttpIPListImpl();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (HarlIPInfo{"2.2.2.2", 8080, 0}));
}

// Packet states are delivered on harlsafethread in the order raised, so the failure comes before
// the success; the other five notices go to the main loop. A failure has state 4 and a success
// state 3.
TEST_F(CallbacksTest, PacketStatesOnSafeThreadOthersOnMain) {
  raise([&] {
    adapter_->NotifyPacketFail(3, "im.cmd", 77, 0, 1, 2, "cleared");
    adapter_->NotifyPacketSuccess("im.cmd", 78, 20, 5, 6, "1001", "body", true);
    adapter_->NotifyApnState(2);
    adapter_->NotifySocketHandle(9);
    adapter_->NotifySSOReturn("1001", -10003, "expired");
    adapter_->NotifyIllegalApp();
    adapter_->NotifyNotGrayUser("1001");
  });
  auto states = upper_->callsOf("onHarlPacketState");
  ASSERT_EQ(states.size(), 2u);
  for (const auto& s : states) EXPECT_EQ(s.thread, "harlsafethread");
  EXPECT_EQ(DictString(states[0].info, "state"), "4");
  EXPECT_EQ(DictString(states[0].info, "failReason"), "3");
  EXPECT_EQ(DictString(states[0].info, "seq"), "77");
  EXPECT_EQ(DictString(states[1].info, "state"), "3");
  EXPECT_EQ(DictString(states[1].info, "recvUin"), "1001");
  EXPECT_EQ(DictBytes(states[1].info, "recvData"), ToBytes("body"));
  EXPECT_EQ(DictInt(states[1].info, "isSendByHTTP"), 1);
  for (const char* m : {"onHarlApnState", "onHarlNetworkSocketHandle", "onHarlSSOReturn",
                        "onHarlIllegalApp", "onHarlNotGrayUser"}) {
    auto c = upper_->callsOf(m);
    ASSERT_EQ(c.size(), 1u) << m;
    EXPECT_EQ(c[0].thread, "main") << m;
  }
  EXPECT_EQ(DictString(upper_->callsOf("onHarlSSOReturn")[0].info, "errCode"), "-10003");
  EXPECT_STREQ(FailReasonName(3), "noAuthOnReq");
  // A reason without a name gives "*".
  EXPECT_STREQ(FailReasonName(9), "*");
  EXPECT_STREQ(PacketStateName(4), "fail");
}

// Entries are held until an eleventh arrives, which sends the first ten and starts the next batch
// itself. A type of -1 adds no entry but delivers what is held, here the single one of 100 bytes.
TEST_F(CallbacksTest, SocketFlowBatchesOfTenAndFlush) {
  raise([&] {
    for (int i = 0; i < 10; ++i) adapter_->NotifySocketFlow(1, i, "c");
  });
  EXPECT_TRUE(upper_->callsOf("onHarlSocketFlow").empty());
  raise([&] { adapter_->NotifySocketFlow(2, 100, "c"); });
  auto flows = upper_->callsOf("onHarlSocketFlow");
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].flows.size(), 10u);
  EXPECT_EQ(flows[0].thread, "main");
  raise([&] { adapter_->NotifySocketFlow(-1, 0, ""); });
  flows = upper_->callsOf("onHarlSocketFlow");
  ASSERT_EQ(flows.size(), 2u);
  ASSERT_EQ(flows[1].flows.size(), 1u);
  EXPECT_EQ(DictString(flows[1].flows[0], "bytes"), "100");
  raise([&] { adapter_->NotifySocketFlow(-1, 0, ""); });
  EXPECT_EQ(upper_->callsOf("onHarlSocketFlow").size(), 2u) << "an empty flush delivers nothing";
}

// Counts every call into a record that outlives it.
class CountingUpper : public RecordingUpper {
 public:
  CountingUpper(platform::MainLoop& main, std::shared_ptr<std::atomic<int>> count)
      : RecordingUpper(main), count_(std::move(count)) {}
  // Replaces the recording of the base class, so these calls show up in the counter alone.
  void onHarlPacketState(const Dict&) override { *count_ += 1; }
  void onHarlApnState(const Dict&) override { *count_ += 1; }

 private:
  std::shared_ptr<std::atomic<int>> count_;
};

TEST_F(CallbacksTest, GoneUpperReceivesNothing) {
  auto count = std::make_shared<std::atomic<int>>(0);
  auto upper = std::make_shared<CountingUpper>(t_.main, count);
  std::weak_ptr<CountingUpper> weak = upper;
  adapter_ = std::make_unique<HarlCallbackAdapter>(t_.threads(), *mirror_, upper,
                                                   [this] { return owner_; });
  // The adapter holds the upper object weakly: it is gone once its owner lets go.
  upper.reset();
  EXPECT_TRUE(weak.expired());
  raise([&] {
    adapter_->NotifyPacketFail(6, "c", 1, 0, 0, 0, "");
    adapter_->NotifyApnState(1);
  });
  EXPECT_EQ(count->load(), 0);

  // The same notices reach a live upper object.
  auto live = std::make_shared<CountingUpper>(t_.main, count);
  adapter_ = std::make_unique<HarlCallbackAdapter>(t_.threads(), *mirror_, live,
                                                   [this] { return owner_; });
  // Without this half, a count of 0 could also mean that the notices never get through at all.
  raise([&] {
    adapter_->NotifyPacketFail(6, "c", 1, 0, 0, 0, "");
    adapter_->NotifyApnState(1);
  });
  EXPECT_EQ(count->load(), 2);
}

// An upper object answering the optional operations.
class AnsweringUpper : public RecordingUpper {
 public:
  AnsweringUpper(platform::MainLoop& main, Dict auth) : RecordingUpper(main), auth_(auth) {}
  // Returning true tells the adapter that the optional call is implemented; RecordingUpper leaves
  // it unanswered.
  bool answersGetAuthForSidewayTcp() const override { return true; }
  void getAuthForSidewayTcp(Dict& auth) override {
    // current() may be null on a thread without a run loop, and the name is then left empty.
    thread = platform::RunLoopThread::current() ? platform::RunLoopThread::current()->name() : "";
    auth = auth_;
  }
  bool answersOnHTTPStatus() const override { return true; }
  void onHTTPStatus(const Dict& info) override {
    status = DictInt(info, "statusCode");
    statusOnQueue = platform::SerialQueue::current() != nullptr;
  }
  std::string thread;
  // Atomic because the serial queue writes these while the test thread reads them.
  std::atomic<std::int64_t> status{0};
  std::atomic<bool> statusOnQueue{false};

 private:
  Dict auth_;
};

TEST_F(CallbacksTest, SidewayAuthAndHttpStatus) {
  std::string uin = "keep", a2 = "keep", d2 = "keep", key = "keep", ksid = "keep";
  // The recording upper object answers neither: outputs stay, nothing is called.
  adapter_->GetAuthForSidewayTcp(&uin, &a2, &d2, &key, &ksid);
  adapter_->onHTTPStatus(502);
  // The queue is serial, so waiting for an empty task means that anything onHTTPStatus posted
  // there has already run.
  t_.queue.postAndWait([] {});
  EXPECT_EQ(uin, "keep");

  auto answering = std::make_shared<AnsweringUpper>(
      t_.main, Dict{{"uin", "1001"}, {"a2", ToBytes("A2")}, {"key", ToBytes("K")}});
  HarlCallbackAdapter withAuth(t_.threads(), *mirror_, answering, [] { return 1; });
  // The call is made from the test thread, yet the upper object is asked on harlthread and the
  // outputs are ready on return. This answer overwrites all five outputs, so d2 and ksid, which it
  // lacks, become empty.
  withAuth.GetAuthForSidewayTcp(&uin, &a2, &d2, &key, &ksid);
  EXPECT_EQ(answering->thread, "harlthread");
  EXPECT_EQ(uin, "1001");
  EXPECT_EQ(a2, "A2");
  EXPECT_EQ(d2, "") << "a missing value gives an empty output";
  EXPECT_EQ(key, "K");
  EXPECT_EQ(ksid, "");

  auto empty = std::make_shared<AnsweringUpper>(t_.main, Dict{});
  HarlCallbackAdapter withEmpty(t_.threads(), *mirror_, empty, [] { return 1; });
  std::string untouched = "keep";
  std::string o2 = "keep", o3 = "keep", o4 = "keep", o5 = "keep";
  // An empty dictionary counts as no answer, so uin keeps its value instead of being blanked.
  withEmpty.GetAuthForSidewayTcp(&untouched, &o2, &o3, &o4, &o5);
  EXPECT_EQ(untouched, "keep");

  withAuth.onHTTPStatus(404);
  t_.queue.postAndWait([] {});
  EXPECT_EQ(answering->status.load(), 404);
  EXPECT_TRUE(answering->statusOnQueue.load());
}

}  // namespace
}  // namespace harl
