// The education extension over fake engine extension objects.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/SorelContext.h"
#include "av/client/SorelEduExtend.h"
#include "av/client/SorelRoomMulti.h"
#include "platform/ComponentRegistry.h"

namespace {

using namespace morvane::av;

// A room object with nothing behind it: the extension only needs one to be set.
class EduPlainRoom final : public SorelRoomMulti {
 public:
  void ChangeAVControlRole(const std::optional<std::string>&,
                           std::weak_ptr<SorelChangeRoleDelegate>) override {}
  void requestViewList(const std::optional<std::vector<std::string>>&,
                       const std::optional<std::vector<std::int64_t>>&, SorelRoomBlock) override {}
  void cancelAllview(SorelRoomBlock) override {}
  std::optional<platform::Value> GetQualityParam() override { return std::nullopt; }
};

// One log that both fakes append to through a plain pointer, so a test can check the order of
// calls across the two extensions in a single vector. The fakes do not own it.
struct EduCalls {
  std::vector<std::string> calls;
};

class EduFakeContextExt : public AVContextExtendForEdu {
 public:
  explicit EduFakeContextExt(EduCalls* c) : c_(c) {}
  // Logged with its handle because tests check that a bind comes before the setter call it belongs
  // to.
  void Bind(std::int32_t h) override { c_->calls.push_back("bind " + std::to_string(h)); }
  std::int32_t GetLogPath(std::string* p) override {
    *p = "/logs";
    return 0;
  }
  std::int32_t GetLastEnterServerErrorCode() override { return 71; }
  // Leaves the message empty on purpose: the context test expects the extension to turn an empty
  // message into no value.
  void GetLastEnterServerRetMessage(std::string* m) override { m->clear(); }
  void SetAuthType(std::uint16_t t) override { c_->calls.push_back("auth " + std::to_string(t)); }
  void SetBussType(std::uint32_t t) override { c_->calls.push_back("buss " + std::to_string(t)); }
  void SetExtraData(const std::string& d) override { c_->calls.push_back("extra " + d); }
  std::int32_t SetLogCallback(std::uint8_t, std::shared_ptr<morvane::av::AVLogCallback>) override {
    return 0;
  }
  void SetQosDelegate(morvane::av::AVEduQosDelegate*) override {}

 private:
  EduCalls* c_;
};

class EduFakeRoomExt : public AVRoomMultiExtendForEdu {
 public:
  explicit EduFakeRoomExt(EduCalls* c) : c_(c) {}
  // Records nothing, so the expected lists in the room tests hold commands alone, unlike those for
  // the context fake.
  void Bind(std::int32_t h) override {}
  std::int32_t GetQualityJsonString(std::string* j) override {
    *j = "{\"q\":1}";
    return 0;
  }
  // The array and its count are handed out separately, as two fields a test sets on their own.
  // That allows an absent array, or a count that is smaller than the array.
  std::int32_t GetIntServerInfoList(std::optional<std::vector<AVIntServerEntry>>* out) override {
    *out = list;
    return count;
  }
  // Keeps a borrowed pointer. Tests call through it in the engine's place and check that it is
  // null again once the extension has let go.
  void SetDelegate(Delegate* d) override { delegate = d; }
  void SendEmbedChn(std::uint16_t cmd, const std::uint8_t*, std::uint32_t len) override {
    c_->calls.push_back("embed " + std::to_string(cmd) + "/" + std::to_string(len));
  }
  void SetMicMode(std::uint64_t uin, std::uint8_t mode) override {
    c_->calls.push_back("mic " + std::to_string(uin) + "/" + std::to_string(mode));
  }
  void SetHotKeySpeakType(std::uint64_t, std::uint8_t, std::uint32_t) override {}
  void SetBanSpeak(std::uint64_t, std::uint8_t, std::uint32_t) override {}
  void SetBanOpenvideo(std::uint64_t, std::uint8_t, std::uint32_t) override {}
  void PlayMediaNotify(std::uint64_t, const std::string&) override {}
  void SynPPTUpload(std::uint64_t, std::uint32_t) override {}
  // Builds the text from exactly len bytes, without relying on a terminator. The logged number
  // therefore counts bytes, not characters.
  void SynUploadComplete(std::uint64_t, const std::uint8_t* b, std::uint32_t len,
                         std::uint32_t res) override {
    c_->calls.push_back("upload " + std::string(reinterpret_cast<const char*>(b), len) + "/" +
                        std::to_string(len));
  }
  void SynUploadError(std::uint64_t, const std::uint8_t*, std::uint32_t, std::uint32_t) override {}
  void SynStopPPTShare(std::uint64_t, std::uint32_t) override {}
  void EduModeTabSwitch(std::uint64_t, std::uint8_t, std::uint32_t) override {}
  void ChangeEduClassState(std::uint64_t, std::uint8_t, std::uint32_t) override {}
  void SendPIPState(std::uint64_t, bool, std::uint8_t) override {}
  void SetTeacherQuality(std::uint64_t, std::uint32_t, std::uint8_t, std::uint16_t) override {}
  void DisableUDTV3() override { c_->calls.push_back("udtv3"); }
  void EnableMic3A(std::uint32_t, bool) override {}
  bool IsEnableMic3A(std::uint32_t) override { return false; }

  std::optional<std::vector<AVIntServerEntry>> list;
  std::int32_t count = 0;
  Delegate* delegate = nullptr;

 private:
  EduCalls* c_;
};

// Stores what reaches a delegate as text, prefixed with its name so two recorders can be told
// apart. Buffers are noted by size, not by content.
class EduRecorder : public SorelRoomExtendEduDelegate {
 public:
  std::string name;
  std::vector<std::string> got;
  void onRoomEmbedS2CNotify(std::uint32_t cmd, std::span<const std::uint8_t> b,
                            std::span<const std::uint8_t> x) override {
    got.push_back(name + " notify " + std::to_string(cmd) + " " + std::to_string(b.size()) + "/" +
                  std::to_string(x.size()));
  }
  void onRoomEmbedC2SCallback(std::int32_t r, std::uint32_t cmd,
                              std::span<const std::uint8_t> b) override {
    got.push_back(name + " result " + std::to_string(r));
  }
};

class EduTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& r = platform::ComponentRegistry::instance();
    // Cleared before the fakes go in, so entries left by another test cannot answer in their
    // place.
    r.clearForTesting();
    ctxExt = std::make_shared<EduFakeContextExt>(&calls);
    roomExt = std::make_shared<EduFakeRoomExt>(&calls);
    r.put<AVContextExtendForEdu>(kAVContextExtendForEduName, ctxExt);
    r.put<AVRoomMultiExtendForEdu>(kAVRoomMultiExtendForEduName, roomExt);
  }
  void TearDown() override { platform::ComponentRegistry::instance().clearForTesting(); }
  // Declared ahead of the fakes, which store its address: members are destroyed in reverse order,
  // so the log outlives the fixture's own references to them.
  EduCalls calls;
  std::shared_ptr<EduFakeContextExt> ctxExt;
  std::shared_ptr<EduFakeRoomExt> roomExt;
};

// A context object for binding only (the extension never calls it).
std::shared_ptr<SorelContext> EduAnyContext() { return SorelContextImpl::Make(); }

// Neither setContext nor setRoom is called here. The fakes are registered and would answer 71 and
// "/logs", so a 0 and empty values show that the getters never asked them. The empty log at the
// end shows the same for the setters, binds included.
TEST_F(EduTest, NothingHappensWithoutItsAnchor) {
  auto ctx = SorelContextExtendForEdu::CreateSorelContextExtendForEdu();
  auto room = SorelMultiRoomExtendForEdu::CreateSorelMultiRoomExtendForEdu();
  auto ep = SorelEndpointExtendForEdu::CreateSorelEndpointExtendForEdu();
  EXPECT_EQ(ctx->getLogPath(), std::nullopt);
  EXPECT_EQ(ctx->getLastEnterServerErrorCode(), 0);
  ctx->setBussType(3);
  EXPECT_EQ(room->getQualityJsonString(), std::nullopt);
  EXPECT_EQ(room->getIntServerInfoList(), std::nullopt);
  room->setMicMode(1, 1);
  room->disableUDTV3();
  EXPECT_FALSE(ep->hasMeidaVideo());
  EXPECT_TRUE(calls.calls.empty());
}

TEST_F(EduTest, ContextValuesAreConvertedOnTheWay) {
  // The cast is needed because setContext is called on the implementation type, not on the
  // interface the factory hands back.
  auto ctx = std::static_pointer_cast<SorelContextExtendForEduImpl>(
      SorelContextExtendForEdu::CreateSorelContextExtendForEdu());
  ctx->setContext(EduAnyContext());
  EXPECT_EQ(ctx->getLogPath(), std::optional<std::string>("/logs"));
  EXPECT_EQ(ctx->getLastEnterServerErrorCode(), 71);
  EXPECT_EQ(ctx->getLastEnterServerRetMessage(), std::nullopt);  // empty gives nil
  // Drops whatever the getters above have logged, so the comparison below covers the two setters
  // alone.
  calls.calls.clear();
  // The engine takes a 16-bit type, so the upper bits are cut off: 65536 + 9 arrives as 9.
  ctx->setAuthType(65536 + 9);
  ctx->setExtraData(SorelBytes{'x', 'y'});
  // A bind goes before each setter, not once per object. The handle is -1 for this context, which
  // the test never starts.
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"bind -1", "auth 9", "bind -1", "extra xy"}));
}

TEST_F(EduTest, RoomCommandsAndServerList) {
  auto room = SorelMultiRoomExtendForEdu::CreateSorelMultiRoomExtendForEdu();
  room->setRoom(std::make_shared<EduPlainRoom>());
  // The command is narrowed to 16 bits, so 65536 + 12 arrives as 12, while the length stays 3.
  room->sendEmbedChn(65536 + 12, SorelBytes{1, 2, 3});
  // The two characters take three bytes each in UTF-8, so the engine must be given a length of 6,
  // not 2.
  room->synUploadComplete(5, std::string("课件"), 0);
  room->disableUDTV3();
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"embed 12/3", "upload 课件/6", "udtv3"}));
  EXPECT_EQ(room->getQualityJsonString(), std::optional<std::string>("{\"q\":1}"));

  EXPECT_EQ(room->getIntServerInfoList(), std::nullopt);  // the engine had no array
  // The third number of an entry holds flag bits: 3 has bit 0 set and gives tcp true, 2 has it
  // clear and gives false.
  roomExt->list = std::vector<AVIntServerEntry>{{0x0A000001, 8000, 3}, {2, 443, 2}};
  // Two entries are present but the count says 0. The result must be an empty list, which differs
  // from the missing value of an absent array: the count decides how much is read.
  roomExt->count = 0;
  ASSERT_TRUE(room->getIntServerInfoList().has_value());
  EXPECT_TRUE(room->getIntServerInfoList()->empty());
  roomExt->count = 2;
  auto list = room->getIntServerInfoList();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ip, 0x0A000001u);
  EXPECT_EQ((*list)[0].port, 8000);
  EXPECT_TRUE((*list)[0].tcp);
  EXPECT_FALSE((*list)[1].tcp);  // only bit 0 counts
}

TEST_F(EduTest, TheFirstDelegateStaysUntilCleared) {
  auto room = SorelMultiRoomExtendForEdu::CreateSorelMultiRoomExtendForEdu();
  room->setRoom(std::make_shared<EduPlainRoom>());
  auto a = std::make_shared<EduRecorder>();
  a->name = "A";
  auto b = std::make_shared<EduRecorder>();
  b->name = "B";
  room->setDelegate(a);
  // A second delegate is ignored while the first is set; it does not replace it.
  room->setDelegate(b);
  EXPECT_EQ(room->DelegateForTesting(), a);
  ASSERT_NE(roomExt->delegate, nullptr);
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  // The same array serves as both buffers with different lengths, so "4/2" proves that each length
  // stays with its own buffer.
  roomExt->delegate->OnServerNotify(7, bytes, 4, bytes, 2);
  // A null buffer with length 0 must still reach the delegate, as an empty span.
  roomExt->delegate->OnCmdResult(-1, 7, nullptr, 0);
  EXPECT_EQ(a->got, (std::vector<std::string>{"A notify 7 4/2", "A result -1"}));
  // Passing null clears both sides: the engine's pointer goes, and the place is free for B.
  room->setDelegate(nullptr);
  EXPECT_EQ(roomExt->delegate, nullptr);
  room->setDelegate(b);
  EXPECT_EQ(room->DelegateForTesting(), b);
  // The fake holds a plain pointer, so without this step it would be left pointing at a destroyed
  // object.
  room.reset();  // the engine is told to let go of the adapter
  EXPECT_EQ(roomExt->delegate, nullptr);
}

}  // namespace
