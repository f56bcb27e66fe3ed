// Room options: the presets, independent parts, weak listeners and copied texts.
#include <gtest/gtest.h>

#include "kivra/KivraRoomOption.h"

namespace kivra {
namespace {

class OptionsFirstFrame final : public KivraFirstFrameListener {};

TEST(KivraOptionsTest, PresetsTable) {
  struct Row {
    const char* name;
    std::shared_ptr<KivraRoomAVOption> av;
    int32_t audioCategory;
    uint64_t authBits;
    bool autoCamera, autoMic;
  };
  const uint64_t all = ~uint64_t{0};
  const Row rows[] = {
      {"host", KivraRoomAVOption::defaultHostLiveOption(), 1, all, true, true},
      {"guest", KivraRoomAVOption::defaultGuestLiveOption(), 2, 0xAA, false, false},
      {"interact", KivraRoomAVOption::defaultInteractUserLiveOption(), 1, all, true, true},
      {"audio", KivraRoomAVOption::defaultAudioOption(), 0, all, false, true},
  };
  for (const Row& r : rows) {
    const KivraRoomAVOption& o = *r.av;
    EXPECT_TRUE(o.avSupport) << r.name;
    EXPECT_EQ(o.audioCategory, r.audioCategory) << r.name;
    EXPECT_EQ(o.authBits, r.authBits) << r.name;
    EXPECT_EQ(o.autoCamera, r.autoCamera) << r.name;
    EXPECT_EQ(o.autoMic, r.autoMic) << r.name;
    EXPECT_TRUE(o.autoSpeaker) << r.name;
    EXPECT_FALSE(o.autoHdAudio) << r.name;
    EXPECT_EQ(o.cameraPos, 0) << r.name;
    EXPECT_EQ(o.videoRecvMode, 1) << r.name;
    EXPECT_EQ(o.screenRecvMode, 1) << r.name;
    EXPECT_FALSE(o.authBuffer.has_value()) << r.name;
  }

  // Plain records.
  EXPECT_EQ(KivraRoomAVOption(), KivraRoomAVOption{});
  EXPECT_FALSE(KivraRoomAVOption().avSupport);
  EXPECT_EQ(KivraRoomAVOption().authBits, 0u);
  EXPECT_FALSE(KivraRoomIMOption().imSupport);
  EXPECT_FALSE(KivraRoomIMOption().groupType.has_value());
  EXPECT_FALSE(KivraRoomRunTimeOption().autoRequestView);

  // A plain room option already holds the guest, default IM and default run-time parts.
  KivraRoomOption plain;
  EXPECT_EQ(*plain.avOption, *KivraRoomAVOption::defaultGuestLiveOption());
  EXPECT_TRUE(plain.imOption->imSupport);
  EXPECT_EQ(plain.imOption->groupType, "AVChatRoom");
  EXPECT_FALSE(plain.imOption->imGroupId.has_value());
  EXPECT_TRUE(plain.rtOption->bgMode);
  EXPECT_TRUE(plain.rtOption->autoRequestView);
  EXPECT_FALSE(plain.rtOption->hostID.has_value());
  EXPECT_FALSE(plain.controlRole.has_value());
  EXPECT_FALSE(plain.generateImGroupFunc);

  EXPECT_EQ(*KivraRoomOption::defaultAudioOption()->avOption,
            *KivraRoomAVOption::defaultAudioOption());
  EXPECT_EQ(*KivraRoomOption::defaultGuestLiveOption()->avOption,
            *KivraRoomAVOption::defaultGuestLiveOption());
}

TEST(KivraOptionsTest, HostAndInteractEqualSharingNoPart) {
  auto host = KivraRoomOption::defaultHostLiveOption();
  auto interact = KivraRoomOption::defaultInteractUserLiveOption();
  auto host2 = KivraRoomOption::defaultHostLiveOption();
  EXPECT_EQ(*host->avOption, *interact->avOption);
  EXPECT_EQ(*host->avOption, *KivraRoomAVOption::defaultHostLiveOption());
  for (const auto& other : {interact, host2}) {
    EXPECT_NE(host->avOption, other->avOption);
    EXPECT_NE(host->imOption, other->imOption);
    EXPECT_NE(host->rtOption, other->rtOption);
  }
  host->avOption->autoCamera = false;
  host->imOption->imGroupId = "g";
  EXPECT_TRUE(host2->avOption->autoCamera);
  EXPECT_FALSE(host2->imOption->imGroupId.has_value());
}

TEST(KivraOptionsTest, ReleasedListenerReadsNoneAndTextsAreCopied) {
  KivraRoomOption o;
  auto listener = std::make_shared<OptionsFirstFrame>();
  o.firstFrameListener = listener;
  o.controlRole = "SDefault";
  EXPECT_EQ(o.firstFrameListener.lock(), listener);
  listener.reset();
  EXPECT_EQ(o.firstFrameListener.lock(), nullptr);
  EXPECT_EQ(o.controlRole, "SDefault");

  std::string id = "room-7";
  o.imOption->imGroupId = id;
  id[0] = 'X';
  EXPECT_EQ(o.imOption->imGroupId, "room-7");
}

}  // namespace
}  // namespace kivra
