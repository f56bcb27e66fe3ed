// Identifier ↔ tiny id conversion: the cache, the jobs' retries and keys, the road through the
// relay channel to the main loop, and late answers.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/IMChannel/IMChannel.h"
#include "av/client/IMChannel/SorelORLETChannel.h"
#include "av/client/OpenLogic/IdToIdJobBase.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/tests/support/FakeContextParts.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"

namespace {

using avbase_test::TestMainThread;
using morvane::av::IdPair;
using morvane::av::OpenIdManager;

// A host's channel that fails every conversion with a code of its own choosing.
class IdcScriptedChannel : public morvane::av::IMChannelImpl {
 public:
  void IdentifierToTinyId(std::int32_t, const std::string&, const std::string&,
                          const std::vector<std::string>&, morvane::av::IdToIdCallback* callback,
                          std::uint32_t* key) override {
    ++asks;
    if (key != nullptr) *key = 41;
    codes.push_back(nextCode);
    callback->OnError(999, nextCode, "timeout");
  }
  int asks = 0;
  std::int32_t nextCode = 6012;
  std::vector<std::int32_t> codes;
};

// The channel answers on its own thread (the job hops to the main loop first); the test reads
// on the main thread.
class IdcOwner {
 public:
  IdcOwner() : delegate(this, &IdcOwner::Ok, &IdcOwner::Err) {}
  void Ok(std::uint32_t key, const std::vector<IdPair>& ids) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back("ok " + std::to_string(key) + " " + std::to_string(ids.size()));
    onMain_ = morvane::av::IsOnMainThread();
  }
  void Err(std::uint32_t key, std::int32_t code, const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back("err " + std::to_string(key) + " " + std::to_string(code) + " " + text);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  bool OnMain() {
    std::lock_guard<std::mutex> g(mu_);
    return onMain_;
  }
  morvane::av::IdToIdCallbackDelegate<IdcOwner> delegate;

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  bool onMain_ = false;
};

TEST(IdConversion, CacheKeepsBothDirections) {
  TestMainThread::get();
  OpenIdManager* m = nullptr;
  ASSERT_TRUE(OpenIdManager::GetInstance(&m));
  EXPECT_EQ(m->IdentifierToTinyId("nobody"), 0u);
  EXPECT_EQ(m->TinyIdToIdentifier(1), "");
  m->AddIdList({{5, "A"}});
  m->AddIdList({{5, "B"}});
  EXPECT_EQ(m->TinyIdToIdentifier(5), "B");
  EXPECT_EQ(m->IdentifierToTinyId("A"), 5u);
  m->ClearIdList();
  EXPECT_EQ(m->IdentifierToTinyId("B"), 0u);
  m->Release();
}

TEST(IdConversion, A6012IsRetriedTwiceUnderOneKeyThenReported) {
  TestMainThread& main = TestMainThread::get();
  auto* channel = new IdcScriptedChannel;
  morvane::av::IMChannelService* service = nullptr;
  ASSERT_TRUE(morvane::av::IMChannelService::GetInstance(&service));
  ASSERT_TRUE(service->SetCustomIMChannel(channel));
  morvane::av::IdentifierToTinyIdJob* job = nullptr;
  ASSERT_TRUE(morvane::av::IdentifierToTinyIdJob::Create(&job));
  IdcOwner owner;
  std::uint32_t key = 0;
  ASSERT_TRUE(job->Start(1, "884", "3rd", {"a"}, owner.delegate.get(), &key));
  EXPECT_EQ(key, 41u);
  EXPECT_FALSE(job->Start(1, "884", "3rd", {"a"}, owner.delegate.get(), &key));  // in flight
  main.drain();
  EXPECT_EQ(channel->asks, 3);
  EXPECT_EQ(owner.Lines(), (std::vector<std::string>{"err 41 6012 timeout"}));
  EXPECT_EQ(job->GetKeyForTesting(), 0u);

  // Tries are not refilled: the next 6012 is reported at once; other codes never retry.
  channel->nextCode = 5;
  ASSERT_TRUE(job->Start(1, "884", "3rd", {"a"}, owner.delegate.get(), &key));
  main.drain();
  EXPECT_EQ(channel->asks, 4);
  EXPECT_EQ(owner.Lines().back(), "err 41 5 timeout");
  job->Release();
  service->Release();
  channel->Release();
}

TEST(IdConversion, RelayRoadLandsOnTheMainLoopAndFillsTheCache) {
  TestMainThread& main = TestMainThread::get();
  auto& registry = platform::ComponentRegistry::instance();
  auto relay = std::make_shared<avclient_test::FakeRelay>();
  relay->users = {{"t1", 1001}, {"t2", 1002}};
  relay->addElementWithoutUserId = true;
  registry.put<morvane::av::AVRelayPorts>(morvane::av::kAVRelayPortsName, relay);
  registry.put<morvane::av::AVRelayUserIdPresence>(
      morvane::av::kAVRelayUserIdName, std::make_shared<morvane::av::AVRelayUserIdPresence>());
  registry.put<morvane::av::SorelChannelFactory>(
      morvane::av::kSorelORLETChannelName,
      std::make_shared<morvane::av::SorelORLETChannelFactory>());
  morvane::av::SorelAppChannelMgr::ResetForTesting();

  morvane::av::TinyIdToIdentifierJob* job = nullptr;
  ASSERT_TRUE(morvane::av::TinyIdToIdentifierJob::Create(&job));
  IdcOwner owner;
  std::uint32_t key = 0;
  ASSERT_TRUE(job->Request({1001, 1002}, owner.delegate.get(), &key, 0));
  EXPECT_EQ(key, 1u);
  ASSERT_TRUE(main.runUntil([&] { return !owner.Lines().empty(); }));
  EXPECT_EQ(owner.Lines().at(0), "ok 1 2");  // the nameless element is dropped
  EXPECT_TRUE(owner.OnMain());
  OpenIdManager* m = nullptr;
  ASSERT_TRUE(OpenIdManager::GetInstance(&m));
  EXPECT_EQ(m->TinyIdToIdentifier(1002), "t2");
  EXPECT_EQ(m->TinyIdToIdentifier(777), "");

  // The relay's time-out reaches the owner as 1005 (the channel's mapping), without retry.
  relay->errorCode = 6012;
  ASSERT_TRUE(job->Request({1001}, owner.delegate.get(), &key, 0));
  ASSERT_TRUE(main.runUntil([&] { return owner.Lines().size() == 2; }));
  EXPECT_EQ(owner.Lines().at(1), "err 2 1005 ORLET unknown error(im_code=6012)");
  m->Release();
  job->Release();
  relay->Flush();
  main.drain();
}

TEST(IdConversion, AnOwnerOrJobGoneBeforeTheAnswerHearsNothing) {
  TestMainThread& main = TestMainThread::get();
  auto relay = std::make_shared<avclient_test::FakeRelay>();
  auto& registry = platform::ComponentRegistry::instance();
  registry.put<morvane::av::AVRelayPorts>(morvane::av::kAVRelayPortsName, relay);
  registry.put<morvane::av::SorelChannelFactory>(
      morvane::av::kSorelORLETChannelName,
      std::make_shared<morvane::av::SorelORLETChannelFactory>());
  morvane::av::SorelAppChannelMgr::ResetForTesting();
  std::vector<std::string> heard;
  {
    IdcOwner owner;
    morvane::av::TinyIdToIdentifierJob* job = nullptr;
    ASSERT_TRUE(morvane::av::TinyIdToIdentifierJob::Create(&job));
    ASSERT_TRUE(job->Request({1}, owner.delegate.get(), nullptr, 0));
    job->Release();  // gone in flight
    relay->Flush();
    main.drain();
    heard = owner.Lines();
  }
  EXPECT_TRUE(heard.empty());
}

}  // namespace

namespace {

// The completion of a conversion for the semi-automatic receive list: an empty answer still
// closes the path's tinyid_to_id part with 0; without a callback nothing is called.
TEST(IdConversion, ReceiveListConversionClosesItsNodeEvenWhenEmpty) {
  TestMainThread& main = TestMainThread::get();
  auto& registry = platform::ComponentRegistry::instance();
  auto relay = std::make_shared<avclient_test::FakeRelay>();  // knows nobody: empty answers
  registry.put<morvane::av::AVRelayPorts>(morvane::av::kAVRelayPortsName, relay);
  registry.put<morvane::av::AVRelayUserIdPresence>(
      morvane::av::kAVRelayUserIdName, std::make_shared<morvane::av::AVRelayUserIdPresence>());
  registry.put<morvane::av::SorelChannelFactory>(
      morvane::av::kSorelORLETChannelName,
      std::make_shared<morvane::av::SorelORLETChannelFactory>());
  morvane::av::SorelAppChannelMgr::ResetForTesting();
  auto recorder = std::make_shared<avclient_test::FakeNodeRecorder>();
  registry.put<morvane::av::AVNodeRecorder>(morvane::av::kAVNodeRecordName, recorder);

  auto* channel = new morvane::av::IMChannelImpl;
  IdcOwner owner;
  std::uint32_t key = 0;
  channel->TinyIdToIdentifier({555}, owner.delegate.get(), &key, 4);
  ASSERT_TRUE(main.runUntil([&] { return !owner.Lines().empty(); }));
  EXPECT_EQ(owner.Lines().at(0), "ok " + std::to_string(key) + " 0");
  EXPECT_EQ(recorder->ResultOf(21000, 21100), 0);
  EXPECT_EQ(recorder->ResultOf(21000, 21200), 0);

  // No callback: the answer is taken and dropped (ASan sees the adapter freed), nothing called.
  auto recorder2 = std::make_shared<avclient_test::FakeNodeRecorder>();
  registry.put<morvane::av::AVNodeRecorder>(morvane::av::kAVNodeRecordName, recorder2);
  channel->TinyIdToIdentifier({556}, nullptr, &key, 4);
  ASSERT_TRUE(main.runUntil([&] { return recorder2->ResultOf(21000, 21200) == 0; }));
  EXPECT_EQ(owner.Lines().size(), 1u);
  channel->Release();
  relay->Flush();
  main.drain();
  registry.remove(morvane::av::kAVNodeRecordName);
}

}  // namespace
