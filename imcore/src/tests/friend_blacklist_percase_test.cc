// The black-list read against the friendship service: the pages it asks for, what it answers,
// and the reads that must end although the service keeps paging. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "imcore/src/tests/support/friend_service_fixture.h"
#include "platform/Settings.h"
#include "proto/imcore/sns_black_list_get.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using FblSns = peer::sns::SnsPeer;
using FblOutcome = testing::FriendOutcome;
using FblCb = testing::RecordingActionCb;

class FriendBlacklistTest : public testing::FriendServiceTest {
 protected:
  void SetUp() override {
    std::map<std::string, uint64_t> table;
    for (uint64_t i = 0; i < 2500; ++i) table["u" + std::to_string(i)] = 100000 + i;
    StartWith(table);
  }
  void TearDown() override {
    platform::Settings::clearOverrides();
    FriendServiceTest::TearDown();
  }

  // Black-lists users u<first> … u<first + n - 1>, the later ones first.
  void BlackList(uint64_t first, uint64_t n) {
    for (uint64_t i = first + n; i > first; --i) sns_.AddBlackListed(1000, 100000 + i - 1);
  }
  void Read(FblOutcome* out) {
    mgr_.GetBlackList(new FblCb(out));
    Wait(*out);
    platform::MainLoop::instance().runUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(out->calls.load(), 1);
  }
  // The (start index, page size) of every page asked for.
  std::vector<std::pair<uint64_t, uint64_t>> Pages() {
    std::vector<std::pair<uint64_t, uint64_t>> pages;
    for (const auto& r : sns_.Received("Sns.BlackListGet_PB")) {
      EXPECT_EQ(r.values(1), std::vector<uint64_t>{1000});
      pages.emplace_back(r.values(2).empty() ? ~0ull : r.values(2).front(),
                         r.values(3).empty() ? 0 : r.values(3).front());
    }
    return pages;
  }
  using FblPages = std::vector<std::pair<uint64_t, uint64_t>>;

  FriendshipManager mgr_{"alice"};
};

TEST_F(FriendBlacklistTest, EmptyListIsOnePage) {
  FblOutcome out;
  Read(&out);
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(out.results.empty());
  EXPECT_EQ(Pages(), (FblPages{{0, 1000}}));
}

TEST_F(FriendBlacklistTest, ThreePagesEachInTinyIdOrder) {
  BlackList(0, 2500);
  sns_.AddBlackListed(1000, 999999999);  // on the last page, with no identifier
  FblOutcome out;
  Read(&out);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(Pages(), (FblPages{{0, 1000}, {1000, 1000}, {2000, 1000}}));
  // The service lists the later users first; each page comes back ascending.
  std::vector<std::string> expected;
  for (uint64_t i = 1500; i < 2500; ++i) expected.push_back("u" + std::to_string(i));
  for (uint64_t i = 500; i < 1500; ++i) expected.push_back("u" + std::to_string(i));
  for (uint64_t i = 0; i < 500; ++i) expected.push_back("u" + std::to_string(i));
  std::vector<std::string> got;
  for (const auto& p : out.results) got.push_back(p.identifier);
  EXPECT_EQ(got, expected);
}

TEST_F(FriendBlacklistTest, UserNamedTwiceOnAPageIsListedOnce) {
  Morvane::Cirrel::Sns::BlackListGet::RspBody rsp;
  rsp.set_status("OK");
  for (uint64_t tiny : {100002, 100001, 100002}) rsp.add_items()->set_tiny_id(tiny);
  rsp.set_next_start_index(0);
  peer_.Register("Sns.BlackListGet_PB", [body = rsp.SerializeAsString()](const std::string&) {
    return ImServicePeer::Reply(body);
  });
  FblOutcome out;
  Read(&out);
  ASSERT_TRUE(out.ok);
  std::vector<std::string> got;
  for (const auto& p : out.results) got.push_back(p.identifier);
  EXPECT_EQ(got, (std::vector<std::string>{"u1", "u2"}));
}

TEST_F(FriendBlacklistTest, FailingSecondPageDeliversNothing) {
  BlackList(0, 1500);
  peer_.Register("Sns.BlackListGet_PB", [this](const std::string& body) {
    if (sns_.Received("Sns.BlackListGet_PB").size() == 1)
      return ImServicePeer::Failure(6006, "net down");
    return ImServicePeer::Reply(*sns_.Handle("Sns.BlackListGet_PB", body));
  });
  FblOutcome out;
  Read(&out);
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.results.empty());
  EXPECT_EQ(out.code, 6006);
  EXPECT_EQ(out.text, "net down");
}

TEST_F(FriendBlacklistTest, ReadsThatNeverEndFail) {
  BlackList(0, 2500);
  struct Row {
    const char* what;
    std::function<void()> arm;
    size_t pages;
  } rows[] = {
      {"a next index that repeats",
       [&] { sns_.SetFault("Sns.BlackListGet_PB", FblSns::Fault::kRepeatedBlackListIndex); }, 2},
      {"more pages than imcore.black_list_max_pages",
       [&] {
         sns_.SetFault("Sns.BlackListGet_PB", FblSns::Fault::kNone);
         platform::Settings::set("imcore.black_list_max_pages", "2");
       },
       2},
  };
  size_t before = 0;
  for (const Row& row : rows) {
    row.arm();
    FblOutcome out;
    Read(&out);
    EXPECT_FALSE(out.ok) << row.what;
    EXPECT_EQ(out.code, 6001) << row.what;
    EXPECT_EQ(out.text, "parse rsp failed") << row.what;
    const size_t now = sns_.Received("Sns.BlackListGet_PB").size();
    EXPECT_EQ(now - before, row.pages) << row.what;
    before = now;
  }
  // The same list is read whole within the default cap.
  platform::Settings::clearOverrides();
  FblOutcome out;
  Read(&out);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.results.size(), 2500u);
}

}  // namespace
}  // namespace imcore
