// The role configuration turned into the engine's audio, video and transport records, and a
// role's summary: defaults, fallbacks to the default role, the AAC adjustment (also with the
// server's configuration from the stand-in), the speed scene and the keys whose -1 means
// different things per record.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "MediaEngine/ConfigSystem/ConfigPBProtocol.h"
#include "av/client/AVMediaConfig.h"
#include "av/client/AVStartup.h"
#include "av/client/tests/support/EngineLogLines.h"
#include "av/client/tests/support/RoomFixture.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/avapp/AvAppPeer.h"

namespace {

using avclient_test::FakeCoreSession;
using avclient_test::FakeRoleCtrl;
using avclient_test::RoomFixture;
using morvane::av::AVConfigValue;

// Flags a test can change between rows. The test keeps its own reference to the registered object,
// so new values are seen without registering it again.
class EpFlags : public morvane::av::AVMediaConfigFlags {
 public:
  bool IsReceived() override { return received; }
  bool AacLc() override { return lc; }
  bool StandardHeAacV2() override { return heV2; }
  bool received = false, lc = false, heV2 = false;
};

// Gives each table row a newly started context, so nothing prepared for one row can carry over
// into the next.
class EncParam : public RoomFixture {
 protected:
  // Starts again with `roles`, hands the context a session and prepares `role`'s records.
  FakeCoreSession* Prepare(std::function<void(FakeRoleCtrl&)> roles, const std::string& role) {
    // Stored before the restart, so the new context starts with these roles.
    roles_ = std::move(roles);
    // The framework has already run SetUp before the test body, so that first context has to be
    // taken down before another is built.
    TearDown();
    SetUp();
    morvane::av::AVGSession* session = nullptr;
    engine_.sessions->CreateSession(ctx_->GetSessionSinkMgrForTesting(), &session);
    ctx_->SetSession(session);
    // Drops the local reference once the context has been given the session. From here on the test
    // reaches it through the fake's last pointer.
    session->Release();
    ctx_->PrepareEncParam(role);
    // The caller borrows this pointer and must be done with it before the next Prepare or
    // TearDown, which take the session away from the context.
    return engine_.sessions->last;
  }
  void TearDown() override {
    // The session is taken away while the context still exists, before the base fixture dismantles
    // it. Prepare also comes through here on its first call, when the test has set no session yet.
    ctx_->SetSession(nullptr);
    RoomFixture::TearDown();
  }
};

// A role entry with the given sections (null sections left out).
AVConfigValue EpRole(const char* name, AVConfigValue audio, AVConfigValue video, AVConfigValue net,
                     std::int32_t type = 2) {
  // A null section leaves its key out altogether, whereas EpObj({}) writes a section that is
  // present but has no keys. Tests rely on that difference.
  AVConfigValue role = AVConfigValue(morvane::av::AVConfigValueType_Object);
  role["role"] = name;
  role["type"] = type;
  if (!audio.IsNull()) role["audio"] = audio;
  if (!video.IsNull()) role["video"] = video;
  if (!net.IsNull()) role["net"] = net;
  return role;
}

// Builds an object of integer members. An empty list gives an empty object, not a null value.
AVConfigValue EpObj(std::initializer_list<std::pair<const char*, std::int32_t>> members) {
  AVConfigValue v = AVConfigValue(morvane::av::AVConfigValueType_Object);
  for (const auto& [k, x] : members) v[k] = x;
  return v;
}

TEST_F(EncParam, AudioRecordAndTheAacAdjustment) {
  auto flags = std::make_shared<EpFlags>();
  platform::ComponentRegistry::instance().put<morvane::av::AVMediaConfigFlags>(
      morvane::av::kAVMediaConfigFlagsName, flags);
  struct Row {
    const char* name;
    bool received, lc, heV2;
    std::int32_t codec, kbps;
    std::int32_t wantCodec, wantBitrate;
  };
  // Codec 4106 is adjusted only when flags were received: to 4108 if AAC-LC is set, to 4107 if
  // just HE-AAC v2 is. The third row sets both flags without the received one and keeps 4106; the
  // last shows that 4101 is left alone. Bit rates are multiplied by 1000, so 32 gives 32000, while
  // -1 gives 0 rather than -1000.
  const Row rows[] = {
      {"received, AAC-LC", true, true, false, 4106, 32, 4108, 32000},
      {"received, HE-AAC v2 only", true, false, true, 4106, 32, 4107, 32000},
      {"not received", false, true, true, 4106, -1, 4106, 0},
      {"other codec", true, true, false, 4101, 64, 4101, 64000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    flags->received = row.received;
    flags->lc = row.lc;
    flags->heV2 = row.heV2;
    // Copied out so the lambda captures plain values: roles_ is a fixture member and keeps the
    // function beyond this iteration.
    const std::int32_t codec = row.codec, kbps = row.kbps;
    FakeCoreSession* s = Prepare(
        [codec, kbps](FakeRoleCtrl& c) {
          c.roles["student"] = EpRole(
              "student", EpObj({{"codec_prof", codec}, {"kbps", kbps}, {"aec", -1}, {"agc", 1}}),
              EpObj({{"fps", 15}}), EpObj({}));
        },
        "student");
    // Without a record the optional is empty and the reads below would be undefined, so the test
    // stops here instead.
    ASSERT_TRUE(s->audio->audio.has_value());
    EXPECT_EQ(s->audio->audio->dwCodec, row.wantCodec);
    EXPECT_EQ(s->audio->audio->dwBitrate, row.wantBitrate);
    EXPECT_EQ(s->audio->audio->dwAecFlag, 0);  // an audio key of -1 reads 0
    EXPECT_EQ(s->audio->audio->dwAgcFlag, 1);
    // The role has no key for this field, so 100 is the value used by default.
    EXPECT_EQ(s->audio->audio->dwAudJitterJS, 100);
  }
  // Taken out again so these flags cannot steer the codec choice of a later test.
  platform::ComponentRegistry::instance().remove(morvane::av::kAVMediaConfigFlagsName);
}

// The server's media configuration end to end: the context's start asks the configuration
// stand-in through the signalling channel, the media engine's own protocol (registered as
// start-up does) takes the reply, and the encoder preparation and room entry read it. A damaged
// reply is refused with its own code and changes nothing.
TEST_F(EncParam, ServerConfigurationFromTheStandInSteersCodecAndRotation) {
  struct Row {
    const char* name;
    std::string reply;   // the stand-in's answer
    const char* answer;  // the configuration extension's
    std::int32_t codec, wantCodec;
    const char* degreeFixed;
  };
  // Wraps a 64-bit word of switches in a reply of body type 2, the type that the accepted rows
  // use.
  const auto reply = [](std::uint64_t word) {
    return peer::avapp::AvAppPeer::ConfigBytes(0, 2, peer::avapp::AvAppPeer::ConfigBody(word));
  };
  // With bits 31 and 32 both set, 4106 becomes 4108; with 32 but not 31 it becomes 4107. Bit 30
  // turns the rotation line to 1. The last two rows also carry set bits, yet keep 4106 and 0,
  // which shows that nothing from a refused reply is applied. The damaged one is cut to its first
  // nine bytes.
  const Row rows[] = {
      {"AAC-LC", reply(1ull << 31 | 1ull << 32), "0 ", 4106, 4108, "SetIsDegreeFixed 0"},
      {"standard HE-AAC v2 only, auto-rotate", reply(1ull << 32 | 1ull << 30), "0 ", 4106, 4107,
       "SetIsDegreeFixed 1"},
      {"other codec", reply(1ull << 31), "0 ", 4101, 4101, "SetIsDegreeFixed 0"},
      {"damaged reply", reply(1ull << 31 | 1ull << 30).substr(0, 9), "1 config parse failed", 4106,
       4106, "SetIsDegreeFixed 0"},
      {"body type 1",
       peer::avapp::AvAppPeer::ConfigBytes(0, 1, peer::avapp::AvAppPeer::ConfigBody(1ull << 31)),
       "1 config parse failed", 4106, 4106, "SetIsDegreeFixed 0"},
  };
  // The media engine's configuration protocol as the SDK's start-up registers it (with every
  // other place the doubles leave empty).
  struct Home {
    // The process id keeps test processes running at the same time out of each other's directory.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("enc_param_" + std::to_string(::getpid()));
    Home() {
      // Process ids are reused, so a directory of the same name may remain from an earlier run.
      std::filesystem::remove_all(path);
      setenv("LANTREL_HOME", path.c_str(), 1);
    }
    ~Home() {
      std::error_code ec;
      // Uses the overload that reports through an error code, because an exception leaving a
      // destructor would end the process.
      std::filesystem::remove_all(path, ec);
    }
  } home;
  morvane::av::registerAVStartup();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row is a fresh process's view: no reply of this run, no cache of an earlier one.
    ConfigPBProtocol::DestroyInstance();
    // There may be no such file, for instance on the first row; the failed removal is then
    // ignored.
    std::remove(ConfigPBProtocol::CachePath().c_str());
    const std::int32_t codec = row.codec;
    roles_ = [codec](FakeRoleCtrl& c) {
      c.roles["student"] =
          EpRole("student", EpObj({{"codec_prof", codec}, {"kbps", 32}}), EpObj({}), EpObj({}));
    };
    TearDown();
    // SetUp is not used here: the log writer and the reply have to be in place between installing
    // the doubles and starting the context, since the start is what sends the request.
    InstallDoubles();
    auto lines = std::make_shared<avclient_test::EngineLogLines>();
    platform::ComponentRegistry::instance().put<morvane::av::AVEngineLogWriter>(
        morvane::av::kAVEngineLogWriterName, lines);
    app_->SetConfigRaw(row.reply);
    StartContext();
    // The relay is flushed on each check of the condition, so messages keep moving while the main
    // loop runs. The wait accepts either outcome, success or refusal; the check after it tells
    // them apart.
    ASSERT_TRUE(main_->runUntil([&] {
      relay_->Flush();
      return lines->Count("MultiVideoCsCmd_OnSuccess answer:") == 1;
    })) <<
        [&] {
          // Runs only when the wait has failed, to put the collected log lines into the message.
          std::string all;
          for (const std::string& l : lines->Take()) all += l + "\n";
          return all;
        }();
    EXPECT_EQ(lines->Count(std::string("MultiVideoCsCmd_OnSuccess answer:") + row.answer), 1);
    // One start must send exactly one configuration request.
    ASSERT_EQ(app_->receivedOf(peer::avapp::AvAppPeer::kConfigCmd).size(), 1u);

    // Repeats the session steps of Prepare by hand, because Prepare would restart the context that
    // has just received the reply.
    morvane::av::AVGSession* session = nullptr;
    engine_.sessions->CreateSession(ctx_->GetSessionSinkMgrForTesting(), &session);
    ctx_->SetSession(session);
    session->Release();
    ctx_->PrepareEncParam("student");
    FakeCoreSession* s = engine_.sessions->last;
    ASSERT_TRUE(s->audio->audio.has_value());
    EXPECT_EQ(s->audio->audio->dwCodec, row.wantCodec);
    // The session set by hand is removed before the room is entered.
    ctx_->SetSession(nullptr);

    morvane::av::AVContext::EnterParam param = Param();
    param.control_role = "student";
    Enter(param);
    std::vector<std::string> fixed;
    for (const std::string& line : engine_.log->Lines()) {
      // A search from the end limited to position 0 matches only at the start of the line.
      if (line.rfind("SetIsDegreeFixed", 0) == 0) fixed.push_back(line);
    }
    // Comparing the whole list also fails if the setting is made twice or not at all.
    EXPECT_EQ(fixed, std::vector<std::string>{row.degreeFixed});
  }
}

TEST_F(EncParam, VideoRecordKeepsMinusOneAndFallsBackToTheDefaultRole) {
  struct Row {
    const char* name;
    const char* role;  // prepared role
    std::int32_t codec, minKbps, maxKbps, fps;
    std::int32_t wantProto, wantBitrate, wantFps, wantRoleType;
  };
  // A bit rate is passed on only when both limits agree: 500 and 500 give 500, 300 and 800 give
  // -1. Frame rate and type show which role was read, as the student has 20 and 2 in those rows
  // and the default role 12 and 0.
  const Row rows[] = {
      {"codec 6 becomes 5, bit rates differ", "student", 6, 300, 800, -1, 5, -1, -1, 2},
      {"equal bit rates", "student", 2, 500, 500, 20, 2, 500, 20, 2},
      {"unknown role reads the default", "nobody", 2, 500, 500, 20, 2, 500, 12, 0},
      {"empty role, no room: the default", "", 2, 500, 500, 20, 2, 500, 12, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Row r = row;
    FakeCoreSession* s = Prepare(
        [r](FakeRoleCtrl& c) {
          c.roles["student"] = EpRole("student", EpObj({}),
                                      EpObj({{"codec_prof", r.codec},
                                             {"minkbps", r.minKbps},
                                             {"maxkbps", r.maxKbps},
                                             {"fps", r.fps}}),
                                      EpObj({}));
          c.roles["default"] =
              EpRole("default", EpObj({}),
                     EpObj({{"codec_prof", 2}, {"minkbps", 500}, {"maxkbps", 500}, {"fps", 12}}),
                     EpObj({}), 0);
          c.defaultRole = "default";
        },
        row.role);
    ASSERT_TRUE(s->video->video.has_value());
    EXPECT_EQ(s->video->video->dwProto, row.wantProto);
    EXPECT_EQ(s->video->video->dwBitrate, row.wantBitrate);
    EXPECT_EQ(s->video->video->dwFps, row.wantFps);
    EXPECT_EQ(s->video->video->dwRoleType, row.wantRoleType);
    // No role here has a key for this field, and a missing video value stays -1.
    EXPECT_EQ(s->video->video->dwGop, -1);
  }
}

TEST_F(EncParam, TransportRecordInTheSpeedSceneAndWithCrossedDelays) {
  struct Row {
    const char* name;
    std::int32_t scene;
    bool netObject;
    std::map<std::string, std::int32_t> net;
    std::int32_t flag, recvq, delta;
  };
  // Scene 4 sets the flag to 1 even though the role asks for 0, and fills in 300 and 10 when no
  // delays are given. Elsewhere both delays are needed: one alone leaves both fields at -1. With a
  // maximum of 100 below an initial 200, the delta comes out as 100 and not as -100.
  const Row rows[] = {
      {"speed scene, no delays", 4, true, {{"rc_anti_dropout", 0}}, 1, 300, 10},
      {"max below init delay",
       1,
       true,
       {{"rc_max_delay", 100}, {"rc_init_delay", 200}},
       -1,
       100,
       100},
      {"one delay missing", 1, true, {{"rc_max_delay", 100}}, -1, -1, -1},
      {"no net section, speed scene", 4, false, {}, 1, 300, 10},
      {"no net section", 1, false, {}, -1, -1, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Row r = row;
    FakeCoreSession* s = Prepare(
        [r](FakeRoleCtrl& c) {
          AVConfigValue net = AVConfigValue(morvane::av::AVConfigValueType_Object);
          for (const auto& [k, v] : r.net) net[k] = v;
          c.roles["student"] =
              EpRole("student", EpObj({}), EpObj({}),
                     r.netObject ? net : AVConfigValue(morvane::av::AVConfigValueType_Object));
          // Overwrites the empty object from EpRole with a number, so the section exists but has
          // the wrong type. The record reports that as -1 in dwNetObject.
          if (!r.netObject) c.roles["student"]["net"] = 7;  // present, not an object
          c.defaultRole = "student";
          // The scene belongs to the shared configuration data, not to the role.
          c.config["data"]["scheme"] = r.scene;
        },
        "student");
    ASSERT_TRUE(s->udt.has_value());
    EXPECT_EQ(s->udt->dwFlag, row.flag);
    EXPECT_EQ(s->udt->dwRecvq, row.recvq);
    EXPECT_EQ(s->udt->dwTimelineDelta, row.delta);
    // The switch is 1 in every row, even without a usable net section, while the send queue stays
    // -1 because no row has a key for it.
    EXPECT_EQ(s->udt->dwSwitch, 1);
    EXPECT_EQ(s->udt->dwSendq, -1);
    EXPECT_EQ(s->udt->dwNetObject, row.netObject ? 0 : -1);
  }
}

TEST_F(EncParam, RoleInformationSummarisesWithoutFallback) {
  roles_ = [](FakeRoleCtrl& c) {
    c.roles["student"] = EpRole("student", EpObj({{"au_scheme", 4}}),
                                EpObj({{"fps", -1}, {"format_fix_width", 640}}), EpObj({}), 3);
    // Null arguments leave all three sections out, so this role has nothing but its name and type.
    c.roles["bare"] = EpRole("bare", AVConfigValue(), AVConfigValue(), AVConfigValue(), -1);
    // Holds values found nowhere else, 9 and 30, so a summary that fell back to this role would
    // show them.
    c.roles["default"] =
        EpRole("default", EpObj({{"au_scheme", 9}}), EpObj({{"fps", 30}}), EpObj({}));
    c.defaultRole = "default";
    c.config["data"]["scheme"] = 2;
  };
  // Restarts without Prepare, as the summary is read from the configuration and needs no session.
  TearDown();
  SetUp();
  using Info = std::map<std::string, std::int32_t>;
  // A stored -1 for the frame rate is passed on as it is, so it can be told from the 0 of a
  // missing key. The width comes from format_fix_width.
  EXPECT_EQ(ctx_->GetRoleInfoByAVControlRole("student"),
            (Info{{"scheme", 2}, {"type", 3}, {"au_scheme", 4}, {"fps", -1}, {"width", 640}}));
  EXPECT_EQ(ctx_->GetRoleInfoByAVControlRole("bare"),
            (Info{{"scheme", 2}, {"type", -1}, {"au_scheme", 0}, {"fps", 0}, {"width", 0}}));
  // An unknown role reads like the bare one, although a default role is configured. The scheme is
  // still 2 because it does not depend on the role.
  EXPECT_EQ(ctx_->GetRoleInfoByAVControlRole("nobody"),
            (Info{{"scheme", 2}, {"type", -1}, {"au_scheme", 0}, {"fps", 0}, {"width", 0}}));
  // Once stopped, the context gives an empty map, not one filled with the 0 and -1 used for
  // missing keys.
  ctx_->Stop();
  EXPECT_TRUE(ctx_->GetRoleInfoByAVControlRole("student").empty());  // no engine control
}

}  // namespace
