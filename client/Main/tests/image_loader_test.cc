// The image loader against the stand-in's picture routes: the disk and memory caches, one load
// per view, and every body or address that leaves the placeholder.

#include <gtest/gtest.h>

#include <filesystem>

#include "client/Main/View/ImageLoader.h"
#include "client/Main/tests/ClientMainFakes.h"
#include "client/Main/tests/QtTestApp.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "tests/peer/HttpServer.h"

namespace lantrel {
namespace {

using fakes::Harness;

struct Delivery {
  int count = 0;
  QImage image;
};

class ImageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::qtTestApp();
    cacheDir_ = platform::Paths::join(platform::Paths::cacheDir(), "images");
    loader_ = std::make_unique<ImageLoader>(*h_.http, *h_.loop, cacheDir_, 16 * 1024 * 1024);
  }
  void TearDown() override { loader_.reset(); }

  std::string photo(const std::string& name) {
    return h_.standIn->apiServer().baseUrl() + "/photos/" + name;
  }
  ImageLoader::Deliver into(Delivery& d) {
    return [&d](const QImage& image) {
      ++d.count;
      d.image = image;
    };
  }

  Harness h_;
  std::string cacheDir_;
  std::unique_ptr<ImageLoader> loader_;
  int viewA_ = 0;
  int viewB_ = 0;
};

TEST_F(ImageLoaderTest, APictureLandsOnDiskThenComesFromMemory) {
  const std::string url = photo("10086.png");
  Delivery first;
  loader_->load(&viewA_, url, into(first));
  EXPECT_EQ(first.count, 0);  // never inside the call
  ASSERT_TRUE(h_.runUntil([&] { return first.count == 1; }));
  EXPECT_EQ(first.image.size(), QSize(64, 64));
  const std::string name =
      platform::crypto::hexLower(platform::crypto::sha256(url.data(), url.size()));
  EXPECT_EQ(loader_->cachePathFor(url), platform::Paths::join(cacheDir_, name));
  EXPECT_TRUE(std::filesystem::is_regular_file(loader_->cachePathFor(url)));

  const size_t served = h_.standIn->apiServer().requestCount();
  Delivery again;
  loader_->load(&viewB_, url, into(again));
  ASSERT_TRUE(h_.runUntil([&] { return again.count == 1; }));
  EXPECT_EQ(again.image.size(), QSize(64, 64));
  EXPECT_EQ(loader_->requestsSentForTesting(), 1u);
  EXPECT_EQ(h_.standIn->apiServer().requestCount(), served);

  // A new loader on the same folder reads the disk copy.
  ImageLoader fresh(*h_.http, *h_.loop, cacheDir_, 16 * 1024 * 1024);
  Delivery fromDisk;
  fresh.load(&viewA_, url, into(fromDisk));
  ASSERT_TRUE(h_.runUntil([&] { return fromDisk.count == 1; }));
  EXPECT_EQ(fresh.requestsSentForTesting(), 0u);
}

TEST_F(ImageLoaderTest, ASecondLoadForAViewCancelsTheFirst) {
  Delivery slow;
  loader_->load(&viewA_, photo("slow.png"), into(slow));
  Delivery quick;
  loader_->load(&viewA_, photo("10086.png?second"), into(quick));
  ASSERT_TRUE(h_.runUntil([&] { return quick.count == 1; }));
  h_.settle();
  EXPECT_EQ(slow.count, 0);
  // Another view's load is its own.
  Delivery other;
  loader_->load(&viewB_, photo("10086.png?other"), into(other));
  loader_->cancel(&viewB_);
  int viewC = 0;
  Delivery third;
  loader_->load(&viewC, photo("10086.png?third"), into(third));
  ASSERT_TRUE(h_.runUntil([&] { return third.count == 1; }));
  h_.settle();
  EXPECT_EQ(other.count, 0);
}

TEST_F(ImageLoaderTest, BadBodiesAndAddressesLeaveThePlaceholder) {
  struct Case {
    const char* name;
  } cases[] = {{"missing.png"}, {"not-image.png"}, {"oversized.png"}};
  size_t expected = 0;
  for (const Case& c : cases) {
    Delivery d;
    loader_->load(&viewA_, photo(c.name), into(d));
    h_.awaitAnswered(h_.standIn->apiServer(), ++expected);
    expected = h_.standIn->apiServer().requestCount();  // the probe counts too
    EXPECT_EQ(d.count, 0) << c.name;
    EXPECT_FALSE(std::filesystem::exists(loader_->cachePathFor(photo(c.name)))) << c.name;
  }
  const size_t sent = loader_->requestsSentForTesting();
  for (const char* url :
       {"file:///etc/hostname", "ftp://127.0.0.1/x.png", "", "photos/1.png", "http://"}) {
    Delivery d;
    loader_->load(&viewB_, url, into(d));
    h_.settle();
    EXPECT_EQ(d.count, 0) << url;
  }
  EXPECT_EQ(loader_->requestsSentForTesting(), sent);
}

// A photo body over the loader's bound ends the request at the bound. The route sends a
// quarter of a 1 MiB body and then stalls: a client that read on would wait there until the
// request's 20 s time-out, so the load must finish well inside half of it.
TEST_F(ImageLoaderTest, ABodyOverTheBoundEndsTheRequestAtTheBound) {
  constexpr std::size_t kBound = 64 * 1024;
  peer::HttpServer& api = h_.standIn->apiServer();
  api.route("GET", "/photos/endless.png", [](const peer::HttpRequestRecord&) {
    return peer::HttpReply::stalling("image/png", 1024 * 1024, 256 * 1024);
  });
  ImageLoader bounded(*h_.http, *h_.loop, cacheDir_, kBound);
  Delivery d;
  bounded.load(&viewA_, photo("endless.png"), into(d));
  ASSERT_TRUE(api.waitForRequests(1));
  EXPECT_TRUE(h_.loop->runUntil([&] { return bounded.pendingForTesting() == 0; },
                                std::chrono::seconds(10)));
  EXPECT_EQ(d.count, 0);
  EXPECT_FALSE(std::filesystem::exists(bounded.cachePathFor(photo("endless.png"))));
}

}  // namespace
}  // namespace lantrel
