// Picture upload outside a message: refusals, the uploaded variants and the worker thread of
// the answer. One process per case (the core context).
#include <gtest/gtest.h>

#include <thread>

#include "imcore/src/ctx.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_msg_parts.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/third_party/falmo/layerFileTransaction/ITransCallback.h"
#include "orlet/VixFileManager.h"
#include "orlet/tests/support/FakeVixServices.h"
#include "platform/MainLoop.h"

namespace orlet {
namespace {

imcore::testing::RecordingEngine* gUploadEngine = nullptr;

class ImageUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    imcore::testing::InstallFakeParts();
    imcore::testing::StartCore();
    services_ = std::make_shared<testing::FakeVixServices>();
    setVixSdkServices(services_);
    live_ = AdapterLife::liveForTesting();
  }
  void TearDown() override {
    EXPECT_EQ(AdapterLife::liveForTesting(), live_);
    imcore::IMCoreCtx::GetInstance().Shutdown();
    setVixSdkServices(nullptr);
  }
  void current(const std::optional<std::string>& id) {
    std::lock_guard<std::mutex> lock(services_->mu);
    services_->currentIdentifier = id;
  }
  std::shared_ptr<testing::FakeVixServices> services_;
  int live_ = 0;
};

TEST_F(ImageUploaderTest, Refusals) {
  std::vector<std::string> got;
  auto fail = [&](int32_t c, const std::string& t) { got.push_back(std::to_string(c) + ":" + t); };
  current("alice");
  EXPECT_EQ(VixImageUploader::submitUploadTask(std::nullopt, 1, nullptr, fail), 0u);
  EXPECT_EQ(VixImageUploader::submitUploadTask(std::nullopt, 1, nullptr, nullptr), 0u);
  current(std::nullopt);
  EXPECT_EQ(VixImageUploader::submitUploadTask(std::string("/p.jpg"), 1, nullptr, fail), 1u);
  EXPECT_EQ(VixImageUploader::getUploadingProgress(3), 1u);
  EXPECT_EQ(VixImageUploader::compressPic(std::string("/a"), std::string("/b"), 1), 1);
  // Logged in, the user started, but no transfer engine.
  ASSERT_TRUE(imcore::testing::LoginReady("alice", "1001"));
  current("alice");
  EXPECT_EQ(VixImageUploader::submitUploadTask(std::string("/p.jpg"), 1, nullptr, fail), 0u);
  EXPECT_EQ(VixImageUploader::compressPic(std::nullopt, std::string("/b"), 1), -989);
  EXPECT_EQ(got, (std::vector<std::string>{"6017:path is nil", "6014:user not login",
                                           "6018:need to init before upload image"}));
}

TEST_F(ImageUploaderTest, VariantsOnTheWorkerThread) {
  imcore::UserParts::Update([](imcore::UserParts& p) {
    p.transfer_engine = [] {
      auto e = std::make_unique<imcore::testing::RecordingEngine>();
      gUploadEngine = e.get();
      return std::unique_ptr<imcore::ITransferEngine>(std::move(e));
    };
  });
  ASSERT_TRUE(imcore::testing::LoginReady("alice", "1001"));
  current("alice");
  std::optional<VixImageElem> elem;
  std::thread::id answeredOn;
  const uint32_t task = VixImageUploader::submitUploadTask(
      std::string("/pic.jpg"), 2,
      [&](const VixImageElem& e) {
        elem = e;
        answeredOn = std::this_thread::get_id();
      },
      nullptr);
  EXPECT_EQ(task, 42u);
  ASSERT_NE(gUploadEngine, nullptr);
  ASSERT_EQ(gUploadEngine->uploads.size(), 1u);
  std::thread::id worker;
  std::thread t([&] {
    worker = std::this_thread::get_id();
    gUploadEngine->uploads[0]->OnSuccess(
        {{"u", 1, "http://o", 100, 640, 480}, {"u", 4, "http://l", 50, 320, 240}});
  });
  t.join();
  ASSERT_TRUE(elem.has_value());
  EXPECT_EQ(answeredOn, worker);
  ASSERT_EQ(elem->imageList.size(), 2u);
  EXPECT_EQ(elem->imageList[0].type, 1);
  EXPECT_EQ(elem->imageList[0].uuid, "1_u");
  EXPECT_EQ(elem->imageList[0].url, "http://o");
  EXPECT_EQ(elem->imageList[1].type, 4);
  EXPECT_EQ(elem->imageList[1].uuid, "4_u");
}

}  // namespace
}  // namespace orlet
