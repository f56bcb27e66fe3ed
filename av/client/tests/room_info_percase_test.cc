// The room information's defaults and server list; the configuration extension's answers.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "av/client/AVContextImpl.h"
#include "av/client/context/AVConfigExtensionImpl.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"

namespace {

using avbase_test::TestMainThread;
using morvane::av::AVConfigExtensionImpl;
using morvane::av::AVRoomMultiInfoImpl;
using morvane::av::AVServerEntry;

// Accepts just the text "good" and answers -1 to anything else, which lets a test choose between a
// parsed and a failed configuration through the reply's bytes.
class RiProtocol : public morvane::av::AVMediaConfigProtocol {
 public:
  std::int32_t ReceiveConfig(const std::uint8_t* data, std::uint32_t size) override {
    received = std::string(reinterpret_cast<const char*>(data), size);
    return received == "good" ? 0 : -1;
  }
  std::string received;
};

// Keeps each completion as "code message", so a second answer would show as a second line. An
// empty message leaves a trailing space, as in the expected "0 ".
class RiDone : public morvane::av::AVCallback {
 public:
  void OnComplete(std::int32_t code, const std::string& message) override {
    lines.push_back(std::to_string(code) + " " + message);
  }
  std::vector<std::string> lines;
};

int gRiNotified = 0;

// The length is passed explicitly and no terminator is added, so "key" makes a buffer of 3 bytes.
morvane::av::CBIBuffer RiBuffer(const std::string& text) {
  morvane::av::CBIBuffer b;
  b.Append(reinterpret_cast<const std::uint8_t*>(text.data()),
           static_cast<std::uint32_t>(text.size()));
  return b;
}

TEST(RoomInfo, DefaultsAndServerList) {
  // The object is reference counted: it is created with new and given up with Release, not delete.
  auto* info = new AVRoomMultiInfoImpl(morvane::av::AVContext::EnterParam{});
  EXPECT_EQ(info->GetAuthBits(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_TRUE(info->GetCreateRoom());
  EXPECT_TRUE(info->GetEnableHwEnc());
  EXPECT_TRUE(info->GetEnableHwDec());
  EXPECT_EQ(info->GetEngineScene(), -1);
  EXPECT_EQ(info->GetEngineRole(), -1);
  EXPECT_EQ(info->GetEngineMusicMode(), -1);
  EXPECT_EQ(info->GetRoomId(), 0u);
  EXPECT_EQ(info->GetEnterTime(), 0u);
  EXPECT_EQ(info->GetExitTime(), 0u);
  EXPECT_FALSE(info->GetEntered());

  AVServerEntry first[] = {{inet_addr("10.0.0.1"), 80, 1}, {inet_addr("10.0.0.2"), 81, 0}};
  AVServerEntry second[] = {{inet_addr("10.0.0.3"), 443, 1}};
  info->SetServerInfoList(first, 2);
  // Setting a list replaces the former one and does not append: after two entries and then one,
  // the size is 1 and the port is 443. A null list with count 0 empties it.
  info->SetServerInfoList(second, 1);
  ASSERT_EQ(info->GetIntServerList().size(), 1u);
  EXPECT_EQ(info->GetIntServerList()[0].port, 443);
  info->SetServerInfoList(nullptr, 0);
  EXPECT_TRUE(info->GetIntServerList().empty());

  morvane::av::CBIBuffer auth = RiBuffer("key");
  info->SetAuthInfo(&auth);
  EXPECT_EQ(info->GetAuthInfo().size(), 3u);
  info->SetAuthInfo(nullptr);
  EXPECT_TRUE(info->GetAuthInfo().empty());
  info->Release();
}

TEST(RoomInfo, OnlyExtensionTwentyIsMadeAndItIsKept) {
  TestMainThread::get();
  morvane::av::AVContextImpl* context = morvane::av::AVContextImpl::GetInstance();
  for (int id : {19, 21}) {
    morvane::av::AVObject* out = nullptr;
    // Starting from true proves that a refused query writes false itself and does not leave the
    // flag untouched.
    bool created = true;
    EXPECT_FALSE(context->QueryExtension(id, &out, &created)) << id;
    EXPECT_FALSE(created);
  }
  morvane::av::AVObject* a = nullptr;
  morvane::av::AVObject* b = nullptr;
  bool created = false;
  ASSERT_TRUE(context->QueryExtension(20, &a, &created));
  EXPECT_TRUE(created);
  // The second query returns the same object with created false. Both results carry their own
  // reference, so the pointer is released twice although there is one object.
  ASSERT_TRUE(context->QueryExtension(20, &b, &created));
  EXPECT_FALSE(created);
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
}

TEST(RoomInfo, ConfigurationRepliesAreTakenOrReportedAsFailures) {
  TestMainThread& main = TestMainThread::get();
  auto protocol = std::make_shared<RiProtocol>();
  platform::ComponentRegistry::instance().put<morvane::av::AVMediaConfigProtocol>(
      morvane::av::kAVMediaConfigProtocolName, protocol);
  auto* extension = new AVConfigExtensionImpl;
  extension->SetConfigNotify([] { ++gRiNotified; });
  morvane::av::MultiVideoCsCmdCallback* reply = extension->GetReplyDelegate();
  // This reference keeps the reply delegate alive after the extension is released, which the late
  // reply at the end of the test depends on.
  reply->AddRef();

  struct Row {
    std::function<void()> reply;
    const char* line;
  };
  const Row rows[] = {
      {[&] { reply->OnSuccess(RiBuffer("good")); }, "0 "},
      {[&] { reply->OnSuccess(RiBuffer("garbage")); }, "1 config parse failed"},
      {[&] { reply->OnError(1005, "ORLET unknown error(im_code=6012)"); },
       "1005 ORLET unknown error(im_code=6012)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    auto* done = new RiDone;
    extension->SetCallback("3rd", 1, done);
    row.reply();
    row.reply();  // a second reply finds the callback answered
    EXPECT_EQ(done->lines, std::vector<std::string>{row.line});
    done->Release();
  }
  // Six replies were made over the three rows, and two of them led to a notification.
  EXPECT_EQ(gRiNotified, 2);

  // A callback replaced before its reply, or still waiting when the extension goes, is answered
  // once with 1002; a reply after the extension is gone reaches nothing.
  auto* replaced = new RiDone;
  auto* waiting = new RiDone;
  extension->SetCallback("3rd", 1, replaced);
  extension->SetCallback("3rd", 1, waiting);
  // No main loop runs before this check, so the replaced callback must be answered inside
  // SetCallback itself. The waiting one is likewise answered within the extension's Release.
  EXPECT_EQ(replaced->lines, std::vector<std::string>{"1002 replaced by a newer callback"});
  EXPECT_TRUE(waiting->lines.empty());
  extension->Release();
  EXPECT_EQ(waiting->lines, std::vector<std::string>{"1002 configuration extension released"});
  // Work still queued is run first, so the checks that follow see the effect of the late reply and
  // of anything left over. Neither may add a line or a notification.
  main.drain();
  reply->OnSuccess(RiBuffer("good"));
  EXPECT_EQ(waiting->lines.size(), 1u);
  EXPECT_EQ(replaced->lines.size(), 1u);
  EXPECT_EQ(gRiNotified, 2);
  reply->Release();
  replaced->Release();
  waiting->Release();
}

}  // namespace
