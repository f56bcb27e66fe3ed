/*
 * Follows requests from sendMsgWithID() to the record handed to the framework, and the refusals on
 * the way. A positive result is the sequence number of a sent request, -2 a refusal whose callback
 * has been answered, and -1 a request parked in the send queue until flushSendQueue(). The
 * identifier is looked up in connDic() to get the uin of the record, while reqDic() and seq2uin()
 * hold what a later answer needs. The first ordinary request also sends a user-data report, so
 * most tests use that up before they look at records.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "harl/OMBRASDK/OmbraUserData.h"
#include "harl/tests/OmbraTestSupport.h"
#include "proto/harl/OMBRAUserData.pb.h"

namespace harl {
namespace {

using testing::RecordingReqCallback;

class RequestsTest : public testing::ProxyFixture {
 protected:
  OmbraSDKProxy& start() {
    auto& p = init();
    // The user-data report goes out with the first request; tests below that do not look at it
    // send one first.
    return p;
  }
  // Uses up the one user-data report with a throwaway request, then clears the records, so that a
  // test can count its own records exactly. The drain comes first; otherwise a record still on its
  // way would land after the clearing.
  void triggerUserData(OmbraSDKProxy& p) {
    p.sendMsgWithID(std::string(), "tessel64.warmup", ToBytes("w"), 5, nullptr);
    drain();
    clearRecords();
  }
  // Copies the matching records in the order they were handed over.
  std::vector<Dict> recordsOf(const std::string& cmd) {
    std::vector<Dict> out;
    for (auto& r : records())
      if (DictString(r, "cmd") == cmd) out.push_back(r);
    return out;
  }
};

TEST_F(RequestsTest, IdentifierCommandBindingTable) {
  auto& p = start();
  triggerUserData(p);
  // Binds alice to 1001 and nobody else. That is why bob and the empty identifier fail with
  // "tinyid nil", while a missing identifier or "0" fails earlier with "identifier nil", unless
  // the command is one that may go out unbound as uin 0.
  p.connDic().setObject(std::string("1001"), "alice");
  const std::optional<std::string> nil;
  struct Row {
    std::optional<std::string> identifier;
    std::string cmd;
    std::int32_t result;  // >0 sent, -2 refused
    const char* uin;
    const char* line;
  } rows[] = {
      {std::string(), "tessel64.login", 1, "0", nullptr},
      {nil, "tessel64.login", 1, "0", nullptr},
      {std::string("0"), "ombra.userdata", 1, "0", nullptr},
      {std::string("0"), "Heartbeat.Alive", 1, "0", nullptr},
      {std::string("0"), "imopen_passthrough.callback_emp", 1, "0", nullptr},
      {std::string("0"), "im_open_msg.msg_send", -2, nullptr, "identifier nil,return"},
      {std::string("0"), "im_open_status.stat_hello", -2, nullptr, "identifier nil,return"},
      {nil, "tess", -2, nullptr, "identifier nil,return"},
      {std::string("bob"), "im_open_msg.msg_send", -2, nullptr, "tinyid nil,return"},
      {std::string(""), "im_open_msg.msg_send", -2, nullptr, "tinyid nil,return"},
      {std::string("alice"), "im_open_msg.msg_send", 1, "1001", nullptr},
      {std::string("alice"), "tessel64.login", 1, "1001", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.identifier.value_or("<nil>") + " " + r.cmd);
    clearRecords();
    logListener_->calls.clear();
    auto cb = std::make_shared<RecordingReqCallback>();
    std::int32_t result = 0;
    // Sends from a thread other than the test's own, so that the refusal is checked where the
    // caller does not run the main loop.
    std::thread caller([&] {
      result = p.sendMsgWithID(r.identifier, r.cmd, ToBytes("body"), 10, cb);
      // The answer count is read on the calling thread straight after the return, before any
      // drain. A refusal merely posted for later would still show 0 here.
      if (r.result < 0) {
        EXPECT_EQ(cb->answers.load(), 1) << "refused before returning";
      }
    });
    caller.join();
    drain();
    if (r.result < 0) {
      EXPECT_EQ(result, -2);
      EXPECT_EQ(cb->calls.all(), (std::vector<std::string>{"fail:3"}));
      EXPECT_TRUE(logListener_->contains(r.line));
      EXPECT_TRUE(records().empty());
    } else {
      EXPECT_GT(result, 0);
      auto recs = records();
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(DictString(recs[0], "uin"), r.uin);
      EXPECT_EQ(DictString(recs[0], "seqId"), std::to_string(result));
      EXPECT_EQ(cb->answers.load(), 0);
      // The callback is stored under the command and the number joined by "@", so number 17 of
      // tessel64.login is "tessel64.login@17". A test that rebuilds the key must use the returned
      // number.
      const std::string key = r.cmd + "@" + std::to_string(result);
      EXPECT_EQ(p.delegate()->reqDic().objectForKey(key), cb);
      ASSERT_NE(p.seq2uin().objectForKey(std::to_string(result)), nullptr);
      EXPECT_EQ(*p.seq2uin().objectForKey(std::to_string(result)), r.uin);
    }
  }
}

TEST_F(RequestsTest, RecordHasExactlyTheKeys) {
  auto& p = start();
  triggerUserData(p);
  p.sendMsgWithID(std::string(), "tessel64.login", ToBytes("abc"), 12,
                  std::make_shared<RecordingReqCallback>());
  // The same request without a callback: its answerFlag becomes 0 and nothing is stored for it in
  // reqDic() or seq2uin(), as there is nobody to answer.
  p.sendMsgWithID(std::string(), "tessel64.quiet", ToBytes("abc"), 12, nullptr);
  auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  std::set<std::string> keys;
  for (const auto& kv : recs[0]) keys.insert(kv.first);
  // Compares the whole key set, so a key that is added fails the test just as a missing one does.
  EXPECT_EQ(keys, (std::set<std::string>{"type", "cmd", "data", "uin", "timeout", "sendPriority",
                                         "answerFlag", "resendNum", "abortWhenNoNet", "isNotResend",
                                         "seqId"}))
      << "seqId is the framework's own";
  EXPECT_EQ(DictString(recs[0], "type"), "1");
  EXPECT_EQ(DictString(recs[0], "timeout"), "12");
  EXPECT_EQ(DictString(recs[0], "sendPriority"), "1");
  EXPECT_EQ(DictString(recs[0], "answerFlag"), "1");
  EXPECT_EQ(DictString(recs[0], "resendNum"), "0");
  EXPECT_EQ(DictString(recs[0], "abortWhenNoNet"), "0");
  EXPECT_EQ(DictString(recs[0], "isNotResend"), "0");
  EXPECT_EQ(DictBytes(recs[0], "data"), ToBytes("abc"));

  EXPECT_EQ(DictString(recs[1], "answerFlag"), "0");
  const std::string seq = DictString(recs[1], "seqId");
  EXPECT_EQ(p.delegate()->reqDic().objectForKey("tessel64.quiet@" + seq), nullptr);
  EXPECT_EQ(p.seq2uin().objectForKey(seq), nullptr);
  EXPECT_EQ(OmbraSDKProxy::getReqKey("a.b", 17), "a.b@17");
}

TEST_F(RequestsTest, DuplicateKeyIsRefusedWith11) {
  auto& p = start();
  triggerUserData(p);
  // The send below is expected to get the number after the one returned here, which lets the test
  // occupy its key in advance.
  const std::int32_t next = p.harlSDK()->getNextAppSeqId() + 1;
  auto pending = std::make_shared<RecordingReqCallback>();
  p.delegate()->reqDic().setObject(pending, "tessel64.login@" + std::to_string(next));
  auto cb = std::make_shared<RecordingReqCallback>();
  // Unlike the -2 refusals, this failure still returns the sequence number; the caller learns of
  // it from the callback's fail:11 alone.
  EXPECT_EQ(p.sendMsgWithID(std::string(), "tessel64.login", ToBytes("x"), 5, cb), next);
  EXPECT_EQ(cb->calls.all(), (std::vector<std::string>{"fail:11"}));
  EXPECT_TRUE(logListener_->contains("send packet fail"));
  // The entry that was there first must survive: overwriting it would leave the pending request
  // without its callback.
  EXPECT_EQ(p.delegate()->reqDic().objectForKey("tessel64.login@" + std::to_string(next)), pending);
  EXPECT_EQ(pending->answers.load(), 0);
}

TEST_F(RequestsTest, EmptyCommandOrBodyIsRefusedWith11) {
  auto& p = start();
  // No warm-up request here on purpose: the empty record list at the end then also shows that a
  // refused request does not set off the user-data report.
  for (auto [cmd, body] : {std::pair<std::string, std::string>{"", "x"}, {"tessel64.login", ""}}) {
    auto cb = std::make_shared<RecordingReqCallback>();
    EXPECT_EQ(p.sendMsgWithID(std::string(), cmd, ToBytes(body), 5, cb), -2);
    EXPECT_EQ(cb->calls.all(), (std::vector<std::string>{"fail:11"}));
  }
  drain();
  EXPECT_TRUE(records().empty());
}

TEST_F(RequestsTest, DownLinkIsReconnectedExceptForHello) {
  auto& p = start();
  p.connDic().setObject(std::string("1001"), "alice");
  triggerUserData(p);
  // Taken after the warm-up request, which may itself have caused a connect, so that the checks
  // below compare only with later ones.
  const int before = fakeLog_->count("HarlConnect:fg");
  // The hello must go out without a reconnect while the link is down; the ordinary message after
  // it adds exactly one.
  p.sendMsgWithID(std::string("alice"), "im_open_status.stat_hello", ToBytes("x"), 5, nullptr);
  drain();
  EXPECT_EQ(fakeLog_->count("HarlConnect:fg"), before);
  EXPECT_EQ(recordsOf("im_open_status.stat_hello").size(), 1u) << "still handed over";
  p.sendMsgWithID(std::string("alice"), "im_open_msg.msg_send", ToBytes("x"), 5, nullptr);
  drain();
  EXPECT_EQ(fakeLog_->count("HarlConnect:fg"), before + 1);
}

TEST_F(RequestsTest, HttpBeforeBindIsParkedAndFlushAnswers) {
  auto& p = start();
  triggerUserData(p);
  auto cb = std::make_shared<RecordingReqCallback>();
  // The identifier has no entry in connDic() yet. For ombra.http that parks the request with -1
  // instead of refusing it, and the callback stays unanswered until a flush decides.
  EXPECT_EQ(p.sendMsgWithID(std::string("alice"), "ombra.http", ToBytes("x"), 5, cb), -1);
  EXPECT_EQ(p.sendque().count(), 1u);
  EXPECT_TRUE(logListener_->contains("add to send queue,cmd:ombra.http"));
  EXPECT_EQ(cb->answers.load(), 0);
  drain();
  EXPECT_TRUE(records().empty());

  // Outside guest mode the flush finds no tiny id: the record is answered, not lost.
  p.flushSendQueue();
  EXPECT_EQ(p.sendque().count(), 0u);
  EXPECT_EQ(cb->calls.all(), (std::vector<std::string>{"fail:3"}));

  // With a bound guest identifier the flush sends it.
  auto cb2 = std::make_shared<RecordingReqCallback>();
  EXPECT_EQ(p.sendMsgWithID(std::string("guest"), "ombra.http", ToBytes("y"), 5, cb2), -1);
  // Bound only after the request was parked. The flush looks up the id at the time it runs, so the
  // record carries 2002 although none was known when the request was made. setOmbraID() has to
  // come before the flush as well, since that is the guest case.
  p.connDic().setObject(std::string("2002"), "guest");
  p.setOmbraID(std::string("guest"));
  p.flushSendQueue();
  drain();
  auto sent = recordsOf("ombra.http");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(DictString(sent[0], "uin"), "2002");
  EXPECT_EQ(cb2->answers.load(), 0);
  const std::string seq = DictString(sent[0], "seqId");
  // clearCb() is given the number alone, yet must remove the entry whose key also holds the
  // command.
  p.clearCb(std::stoi(seq));
  EXPECT_EQ(p.delegate()->reqDic().objectForKey("ombra.http@" + seq), nullptr);
}

TEST_F(RequestsTest, FirstRequestIsPrecededByOneUserDataReport) {
  auto& p = start();
  p.connDic().setObject(std::string("1001"), "alice");
  p.sendMsgWithID(std::string("alice"), "im_open_status.stat_reg", ToBytes("r"), 5, nullptr);
  EXPECT_TRUE(recordsOf("ombra.userdata").empty()) << "a registration does not trigger it";
  p.sendMsgWithID(std::string("alice"), "im_open_msg.msg_send", ToBytes("m"), 5, nullptr);
  p.sendMsgWithID(std::string("alice"), "im_open_msg.msg_send", ToBytes("m"), 5, nullptr);
  auto recs = records();
  // Four records: the registration, the report, then the two messages. The report sits at index 1,
  // directly before the request that set it off, and the second message adds no other.
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(DictString(recs[1], "cmd"), "ombra.userdata");
  EXPECT_EQ(DictString(recs[2], "cmd"), "im_open_msg.msg_send");
  EXPECT_EQ(recordsOf("ombra.userdata").size(), 1u);
  const Dict& report = recs[1];
  EXPECT_EQ(DictString(report, "uin"), "0");
  EXPECT_EQ(DictString(report, "timeout"), "5");
  EXPECT_EQ(DictString(report, "answerFlag"), "0");
  const Bytes body = DictBytes(report, "data");
  ASSERT_GT(body.size(), 4u);
  // The body opens with its length, high byte first, and the length counts those four bytes too: a
  // body of 100 bytes starts 0, 0, 0, 100 and carries a 96-byte message. Parsing therefore begins
  // at offset 4.
  const std::uint32_t len = (body[0] << 24) | (body[1] << 16) | (body[2] << 8) | body[3];
  EXPECT_EQ(len, body.size());
  Morvane::OMBRA::UserData::OMBRAUserData data;
  ASSERT_TRUE(data.ParseFromArray(body.data() + 4, static_cast<int>(body.size() - 4)));
  EXPECT_EQ(data.sdk_version(), "1.4.2");
  EXPECT_EQ(data.app_channel(), "App Store");
  EXPECT_EQ(data.os(), Morvane::OMBRA::UserData::MacOS);
  EXPECT_EQ(data.brand(), "Apple");
  EXPECT_EQ(data.radio_access(), -1);
  // The access point name is set for network type 1 only; here the type is -1, so the field must
  // be absent rather than empty.
  EXPECT_FALSE(data.has_apn());
  EXPECT_FALSE(data.device().empty());
  EXPECT_EQ(data.imei(), p.guid());
  EXPECT_TRUE(data.has_app_version());
}

// The proxy's reset on one thread while another thread's send is between handing its record to
// the framework and storing its callback: the reset waits for that send before the framework
// stops and the tables are freed (else the callback's entries land in freed tables, or in a
// table freed under them, and leak), and a send arriving meanwhile is refused at once.
TEST_F(RequestsTest, ResetWaitsForTheSendInsideAndRefusesLaterOnes) {
  auto& p = start();
  triggerUserData(p);
  p.connDic().setObject(std::string("144115000000010087"), "alice");

  // Each step of the interleaving is an event the test waits for (bounded), never a pause.
  struct Steps : OmbraLogListenerProtocol {
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false;        // the send is handing its record over
    bool release = false;       // the send may go on
    bool resetWaiting = false;  // the reset said it waits for the send
    bool resetDone = false;
    void log(int, const std::string&, const std::string& msg) override {
      // Only the line for exactly one send inside counts. The reset logs it once it is waiting,
      // which is the moment the test needs before it lets the late send in.
      if (msg.find("waiting for 1 sends") == std::string::npos) return;
      set(&Steps::resetWaiting);
    }
    // Takes a pointer to the member, so one function sets whichever flag is meant under the lock
    // and wakes both the test and the observer.
    void set(bool Steps::*flag) {
      std::lock_guard<std::mutex> lock(mu);
      this->*flag = true;
      cv.notify_all();
    }
    // Gives back the condition's own value, so false means that 20 seconds passed without it. The
    // condition runs with mu held and must not lock it again.
    bool waitFor(const std::function<bool()>& done) {
      std::unique_lock<std::mutex> lock(mu);
      return cv.wait_for(lock, std::chrono::seconds(20), done);
    }
  };
  auto steps = std::make_shared<Steps>();
  p.setLogListener(steps);
  // The observer runs while the send hands its record over, so blocking here holds the send at the
  // point before its callback is stored. The wait is bounded, so a test that fails early does not
  // hang the sender for good.
  p.harlSDK()->setSendObserverForTesting([steps](const Dict&) {
    steps->set(&Steps::inside);
    steps->waitFor([&] { return steps->release; });
  });

  auto cb = std::make_shared<RecordingReqCallback>();
  std::int32_t seq = 0;
  std::thread sender([&] {
    seq = p.sendMsgWithID(std::string("alice"), "im_open_msg.msg_send", ToBytes("m"), 5, cb);
  });
  ASSERT_TRUE(steps->waitFor([&] { return steps->inside; }));
  std::thread resetter([steps] {
    OmbraSDKProxy::resetForTesting();
    steps->set(&Steps::resetDone);
  });
  // Accepts either outcome, so that a reset which does not wait is reported by the check below at
  // once instead of after the full timeout.
  ASSERT_TRUE(steps->waitFor([&] { return steps->resetWaiting || steps->resetDone; }));
  {
    std::lock_guard<std::mutex> lock(steps->mu);
    EXPECT_FALSE(steps->resetDone) << "the proxy went while a send was inside it";
  }
  // Tried only while the reset is still held back: once it is done, p may refer to a proxy that
  // has been torn down.
  if (!steps->resetDone) {
    auto late = std::make_shared<RecordingReqCallback>();
    EXPECT_EQ(p.sendMsgWithID(std::string("alice"), "im_open_msg.msg_send", ToBytes("l"), 5, late),
              -2);
    EXPECT_EQ(late->calls.all(), (std::vector<std::string>{"fail:11"}));
  }
  // Must come before the joins: the sender is blocked in the observer and the reset is waiting for
  // the sender.
  steps->set(&Steps::release);
  sender.join();
  resetter.join();
  EXPECT_GT(seq, 0) << "the send inside was completed";
  // The callback was stored by the completed send and then dropped by the reset, which does not
  // answer it.
  EXPECT_EQ(cb->answers.load(), 0);
}

TEST(UserDataBody, WifiAndEmptyVersion) {
  // Network type 1 gives the access point name "wifi", types 2 and 0 give none. An empty version
  // or an empty last input leaves its field out of the message, which a reader can tell from a
  // field that is present but empty.
  struct Row {
    OmbraUserDataInputs in;
    bool apn;
    bool appVersion;
  } rows[] = {
      {{"1.2.0", 1, "12", "x86_64", "ID"}, true, true},
      {{"", 2, "12", "x86_64", "ID"}, false, false},
      {{"1.2.0", 0, "12", "x86_64", ""}, false, true},
  };
  for (const auto& r : rows) {
    const Bytes body = BuildOmbraUserDataBody(r.in);
    Morvane::OMBRA::UserData::OMBRAUserData data;
    // Skips the four length bytes that precede the message.
    ASSERT_TRUE(data.ParseFromArray(body.data() + 4, static_cast<int>(body.size() - 4)));
    EXPECT_EQ(data.has_apn(), r.apn);
    if (r.apn) {
      EXPECT_EQ(data.apn(), "wifi");
    }
    EXPECT_EQ(data.has_app_version(), r.appVersion);
    EXPECT_EQ(data.radio_access(), r.in.networkType);
    EXPECT_EQ(data.has_imei(), !r.in.imei.empty());
    EXPECT_EQ(data.os_version(), "12");
  }
}

}  // namespace
}  // namespace harl
