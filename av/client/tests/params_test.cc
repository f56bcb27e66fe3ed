// Entry and start records built from the object API's parameters.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "av/client/SorelParams.h"

namespace {

using morvane::av::MakeEnterParam;
using morvane::av::MakeStartParam;
using morvane::av::SorelInternalEnterParam;
using morvane::av::SorelMultiParam;

// Adds nothing, so it differs from its base in dynamic type alone; this is what shows whether
// MakeEnterParam asks for the exact class.
class ParamsInternalSubclass : public SorelInternalEnterParam {};

TEST(Params, AFreshParamEntersWithTheDefaults) {
  SorelMultiParam param;
  auto p = MakeEnterParam(param);
  EXPECT_EQ(p.relation_id, 0u);
  // All 64 bits are set when the caller chooses no rights.
  EXPECT_EQ(p.auth_bits, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_TRUE(p.auth_buffer.empty());
  EXPECT_TRUE(p.control_role.empty());
  EXPECT_TRUE(p.create_room);
  EXPECT_TRUE(p.enable_hw_enc);
  EXPECT_TRUE(p.enable_hw_dec);
  EXPECT_EQ(p.buss_type, 7u);
  EXPECT_EQ(p.relation_type, 6u);
  EXPECT_FALSE(p.enable_mic);
  EXPECT_FALSE(p.enable_speaker);
  EXPECT_TRUE(p.further_flag_1 && p.further_flag_2);
}

TEST(Params, FieldsCarryOver) {
  SorelMultiParam param;
  param.relationId = 1234;
  param.authBits = 190;
  param.authBuffer = morvane::av::SorelBytes{};
  param.controlRole = std::string();
  // The API fields are 64 bits wide and the record keeps the low half: 2^32 + 2 becomes 2, and
  // 2^33 + 1 becomes 1.
  param.audioCategory = (std::int64_t{1} << 32) + 2;
  param.videoRecvMode = (std::int64_t{1} << 33) + 1;
  param.createRoom = false;
  param.enableMic = true;
  param.enableHdAudio = true;
  auto p = MakeEnterParam(param);
  EXPECT_EQ(p.relation_id, 1234u);
  EXPECT_EQ(p.auth_bits, 190u);
  EXPECT_TRUE(p.auth_buffer.empty());   // empty bytes leave it empty
  EXPECT_TRUE(p.control_role.empty());  // "" gives an empty role
  EXPECT_EQ(p.audio_category, 2u);      // low 32 bits
  EXPECT_EQ(p.video_recv_mode, 1u);
  EXPECT_FALSE(p.create_room);
  EXPECT_TRUE(p.enable_mic);
  EXPECT_TRUE(p.enable_hd_audio);

  // The same parameter is converted again, now with content, to show that the empty results above
  // came from the empty values.
  param.authBuffer = morvane::av::SorelBytes{1, 2, 3};
  param.controlRole = "SDefault";
  p = MakeEnterParam(param);
  // The expected string is built from a literal, which would end at a zero byte, so the sample
  // bytes avoid zero.
  EXPECT_EQ(p.auth_buffer, std::string("\x01\x02\x03"));
  EXPECT_EQ(p.control_role, "SDefault");
}

TEST(Params, OnlyTheExactInternalClassCounts) {
  struct Row {
    const char* what;
    bool subclass;
    std::uint32_t buss, relation, music;
    std::string extra, signature;
  };
  // Both rows set the same fields. The exact class carries them over, while the subclass falls
  // back to 7, 6, 0 and empty texts.
  const Row rows[] = {
      {"exact class", false, 3, 9, 2, "x", "sig"},
      {"subclass", true, 7, 6, 0, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ParamsInternalSubclass sub;
    SorelInternalEnterParam exact;
    // Both operands are lvalues, so the reference binds to the chosen object itself. A copy into
    // the base type would lose the subclass and make the two rows alike.
    SorelInternalEnterParam& param = row.subclass ? sub : exact;
    param.bussType = 3;
    param.relationType = 9;
    param.backgroundMusicMode = 2;
    param.extraData = "x";
    param.freeFlowSignature = morvane::av::SorelBytes{'s', 'i', 'g'};
    auto p = MakeEnterParam(param);
    EXPECT_EQ(p.buss_type, row.buss);
    EXPECT_EQ(p.relation_type, row.relation);
    EXPECT_EQ(p.background_music_mode, row.music);
    EXPECT_EQ(p.extra_data, row.extra);
    EXPECT_EQ(p.free_flow_signature, row.signature);
  }
  // The exact class with untouched fields gives the same two types as a plain SorelMultiParam.
  SorelInternalEnterParam fresh;
  EXPECT_EQ(MakeEnterParam(fresh).buss_type, 7u);
  EXPECT_EQ(MakeEnterParam(fresh).relation_type, 6u);
}

TEST(Params, StartParamDefaultsAndCopies) {
  // A null pointer is accepted and gives a usable record: id 0, empty texts and engine control
  // type 1.
  auto none = MakeStartParam(nullptr);
  EXPECT_EQ(none.sdk_app_id, 0u);
  EXPECT_TRUE(none.account_type.empty() && none.app_id_at3rd.empty() && none.identifier.empty());
  EXPECT_EQ(none.engine_ctrl_type, 1u);

  morvane::av::SorelContextStartParam param;
  EXPECT_EQ(param.engineCtrlType, 1);
  EXPECT_EQ(param.accountType, std::string());
  param.sdkAppId = 1400000001;
  param.accountType = "884";
  // An absent text must arrive as an empty string, since the record has no absent state for it.
  param.appidAt3rd = std::nullopt;
  param.identifier = "student";
  param.engineCtrlType = 2;
  auto p = MakeStartParam(&param);
  EXPECT_EQ(p.sdk_app_id, 1400000001u);
  EXPECT_EQ(p.account_type, "884");
  EXPECT_EQ(p.app_id_at3rd, "");
  EXPECT_EQ(p.identifier, "student");
  EXPECT_EQ(p.engine_ctrl_type, 2u);
}

}  // namespace
