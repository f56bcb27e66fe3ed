// The SDK message object over a core message: element conversions both ways, the one-sound /
// one-file rule, reads and writes of the core record, push settings, the conversation and the
// description; a client-built text survives the sending and receiving conversions.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "imcore/src/ctx.h"
#include "imcore/src/messages/elem.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/tests/support/core_login.h"
#include "orlet/VixConversation.h"
#include "orlet/VixMessage.h"
#include "proto/imcore/msg_common.pb.h"

namespace orlet {
namespace {

// Checks the message object by comparing what it reports with the core record behind it. Most
// cases fill a client element or a core record by hand, pass it through one conversion and look at
// the result code and the fields on the other side. MessageTestSession supplies the conversation
// where an outcome depends on its type, and MessageTestFile the files whose presence or size a
// conversion looks at. The plain tests start no core; the fixture near the end starts one, logs a
// user in and shuts it down around each of its tests.
imcore::SessionPtr MessageTestSession(int32_t type, const std::string& sid) {
  imcore::pb::Session record;
  record.set_type(type);
  record.set_sid(sid);
  return std::make_shared<imcore::SessionNode>("stu_a", record);
}

// A file that exists for the length of a test.
struct MessageTestFile {
  // The stream is a temporary, so the bytes are flushed and the file is closed when this statement
  // ends, before a test asks for its size. Without a second argument the file holds 3 bytes, a
  // size the sound check below counts on.
  explicit MessageTestFile(const std::string& name, const std::string& bytes = "abc")
      : path(::testing::TempDir() + name) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Runs also when a failed ASSERT returns early from the test, so no file is left for a later
  // case to find.
  ~MessageTestFile() { std::remove(path.c_str()); }
  std::string path;
};

TEST(OrletMessageTest, ClientElementToCoreRecord) {
  MessageTestFile video("msg_video.mp4"), snap("msg_snap.jpg");
  struct Row {
    const char* what;
    VixElemPtr elem;
    // 0 when converted, 1 when the kind is known but its content is refused, 2 for a null pointer
    // or a kind this conversion does not take. addElem must give the same code as the bare
    // conversion.
    int32_t result;
    // The type left in the output. It is filled in even when the result is 1, as for the image
    // without a path, so a caller has to go by the code and not by the type.
    int32_t type;
  };
  auto text = std::make_shared<VixTextElem>();
  auto image = std::make_shared<VixImageElem>();
  auto imageMissingFile = std::make_shared<VixImageElem>();
  // An image needs a path, but a missing file is not noticed at this stage: this row converts with
  // 0, while a video whose snapshot file is missing is refused.
  imageMissingFile->path = "/no/such/picture.png";
  auto videoOk = std::make_shared<VixVideoElem>();
  videoOk->videoPath = video.path;
  videoOk->snapshotPath = snap.path;
  videoOk->hasVideo = videoOk->hasSnapshot = true;
  videoOk->video.type = "mp4";
  videoOk->snapshot.width = 40;
  // Copied once videoOk is complete, so the snapshot path is the only difference and the refusal
  // can come from nothing else.
  auto videoNoSnap = std::make_shared<VixVideoElem>(*videoOk);
  videoNoSnap->snapshotPath = "/no/such/snap.jpg";
  const Row rows[] = {
      {"empty text", text, 0, 1},
      {"image without path", image, 1, 4},
      {"image of a missing file", imageMissingFile, 0, 4},
      {"video", videoOk, 0, 15},
      {"video without its snapshot file", videoNoSnap, 1, 15},
      {"custom", std::make_shared<VixCustomElem>(), 0, 6},
      {"face", std::make_shared<VixFaceElem>(), 0, 10},
      {"location", std::make_shared<VixLocationElem>(), 0, 11},
      {"group tips", std::make_shared<VixGroupTipsElem>(), 2, 0},
      {"group system notice", std::make_shared<VixGroupSystemElem>(), 2, 0},
      {"friendship change", std::make_shared<VixSNSSystemElem>(), 2, 0},
      {"profile change", std::make_shared<VixProfileSystemElem>(), 2, 0},
      {"nothing", nullptr, 2, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Declared inside the loop so that a type left by one row cannot satisfy the next.
    imcore::Elem out;
    EXPECT_EQ(VixMessage::transformElemToIMElem(r.elem.get(), &out), r.result);
    EXPECT_EQ(out.type, r.type);
    VixMessage msg;
    EXPECT_EQ(msg.addElem(r.elem), r.result);
    // A refused element must not be appended, not even half filled.
    EXPECT_EQ(msg.elemCount(), r.result == 0 ? 1 : 0);
  }
  imcore::Elem v;
  ASSERT_EQ(VixMessage::transformElemToIMElem(videoOk.get(), &v), 0);
  EXPECT_EQ(v.video_elem.video_type, "mp4");
  EXPECT_EQ(v.video_elem.snapshot_width, 40u);
  EXPECT_EQ(v.video_elem.video_path, video.path);

  // A sound given by path takes the file's size; one given in memory carries its bytes.
  VixSoundElem byPath, inMemory;
  // Path and data are both set to show that the path wins: the size is the file's 3 bytes and not
  // the 10 in memory, and those 10 are not copied to the record.
  byPath.path = video.path;
  byPath.data = "0123456789";
  inMemory.data = "0123456789";
  imcore::Elem a, b;
  ASSERT_EQ(VixMessage::transformElemToIMElem(&byPath, &a), 0);
  ASSERT_EQ(VixMessage::transformElemToIMElem(&inMemory, &b), 0);
  EXPECT_EQ(a.sound_elem.data_size, 3);
  EXPECT_TRUE(a.data.empty());
  EXPECT_EQ(b.sound_elem.data_size, 10);
  EXPECT_EQ(b.data, "0123456789");
}

TEST(OrletMessageTest, OneSoundAndOneFileElementPerMessage) {
  VixMessage msg;
  auto sound = std::make_shared<VixSoundElem>();
  sound->data = "pcm";
  auto file = std::make_shared<VixFileElem>();
  file->data = "doc";
  EXPECT_EQ(msg.addElem(sound), 0);
  // The very element that was just accepted now gets 1, so the refusal comes from the limit and
  // not from the content. The two limits are separate, which is why a file still fits afterwards.
  EXPECT_EQ(msg.addElem(sound), 1);
  EXPECT_EQ(msg.elemCount(), 1);
  EXPECT_EQ(msg.addElem(file), 0);
  EXPECT_EQ(msg.addElem(file), 1);
  EXPECT_EQ(msg.elemCount(), 2);
  // Valid indexes run from 0 to elemCount() - 1; with two elements both -1 and 2 give null.
  EXPECT_EQ(msg.getElem(-1), nullptr);
  EXPECT_EQ(msg.getElem(2), nullptr);
  EXPECT_NE(dynamic_cast<VixSoundElem*>(msg.getElem(0).get()), nullptr);
  EXPECT_NE(dynamic_cast<VixFileElem*>(msg.getElem(1).get()), nullptr);
}

TEST(OrletMessageTest, CoreRecordToClientElement) {
  imcore::Elem image;
  image.type = 4;
  image.identifier = "stu_a";
  image.image_elem.uuid = "abc";
  // Only the thumbnail has an address, so the list gets one entry rather than one for each size.
  // Its type, 2, also goes in front of the core uuid and makes "2_abc".
  image.image_elem.thumb_url = "https://pic/thumb";
  image.image_elem.thumb_width = 198;
  auto i = std::dynamic_pointer_cast<VixImageElem>(VixMessage::getElemFromIMElem(image));
  ASSERT_TRUE(i);
  ASSERT_EQ(i->imageList.size(), 1u);
  EXPECT_EQ(i->imageList[0].type, 2);
  EXPECT_EQ(i->imageList[0].uuid, "2_abc");
  EXPECT_EQ(i->imageList[0].width, 198);
  EXPECT_EQ(i->selfIdentifier, "stu_a");

  imcore::Elem sound;
  sound.type = 5;
  sound.sound_elem.uuid = "u1";
  sound.data = "bytes";
  auto s = std::dynamic_pointer_cast<VixSoundElem>(VixMessage::getElemFromIMElem(sound));
  ASSERT_TRUE(s);
  // A sound that has a uuid comes back without its bytes even though the record holds them. The
  // same record with the uuid cleared hands them over.
  EXPECT_TRUE(s->data.empty());
  sound.sound_elem.uuid.clear();
  s = std::dynamic_pointer_cast<VixSoundElem>(VixMessage::getElemFromIMElem(sound));
  EXPECT_EQ(s->data, "bytes");

  imcore::Elem file;
  file.type = 7;
  // This is 4294967301, which does not fit in 32 bits; the client's fileSize gets the low 32 bits,
  // which are 5.
  file.file_elem.file_size = (int64_t{1} << 32) + 5;
  auto f = std::dynamic_pointer_cast<VixFileElem>(VixMessage::getElemFromIMElem(file));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->fileSize, 5);

  imcore::Elem notice;
  notice.type = 12;
  notice.identifier = "stu_a";
  notice.group_report_elem.op_user_info.identifier = "tch_b";
  // Remark and gender are filled in the core record so that their absence from the client element
  // means something: of the three values set here, only the identifier is carried over.
  notice.group_report_elem.op_user_info.remark = "kept out";
  notice.group_report_elem.op_user_info.gender = 2;
  auto g = std::dynamic_pointer_cast<VixGroupSystemElem>(VixMessage::getElemFromIMElem(notice));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->opUserInfo.identifier, "tch_b");
  EXPECT_TRUE(g->opUserInfo.remark.empty());
  EXPECT_EQ(g->opUserInfo.gender, 0);
  EXPECT_EQ(g->selfIdentifier, "stu_a");

  // These types have no client element and give null, so a caller has to test the pointer before
  // using it.
  for (int32_t type : {0, 2, 3, 8, 16}) {
    imcore::Elem other;
    other.type = type;
    EXPECT_EQ(VixMessage::getElemFromIMElem(other), nullptr) << type;
  }
}

TEST(OrletMessageTest, StateReadAndWritten) {
  VixMessage fresh;
  EXPECT_EQ(fresh.status(), 1);
  EXPECT_TRUE(fresh.isSelf());
  EXPECT_EQ(fresh.getPriority(), 2);
  // The ID of a new message is its random number in decimal, so the check that two messages differ
  // in rand() also covers their IDs.
  EXPECT_EQ(fresh.msgId(), std::to_string(fresh.rand()));
  VixMessage other;
  EXPECT_NE(fresh.rand(), other.rand());

  // Without a conversation the values are set but cannot be stored.
  EXPECT_FALSE(fresh.setCustomInt(7));
  EXPECT_EQ(fresh.customInt(), 7);
  EXPECT_FALSE(fresh.setCustomData("cd"));
  EXPECT_EQ(fresh.customData(), "cd");

  const int64_t before = fresh.time();
  // Time and sender are refused with 1 until convertToImportedMsg has moved the status from 1 to
  // 5. The order of these lines matters, because the same calls succeed after it.
  EXPECT_EQ(fresh.setTime(1600000000), 1);
  EXPECT_EQ(fresh.time(), before);
  EXPECT_EQ(fresh.setSender("tch_b"), 1);
  EXPECT_EQ(fresh.convertToImportedMsg(), 1);
  EXPECT_EQ(fresh.status(), 5);
  EXPECT_EQ(fresh.setTime(1600000000), 0);
  EXPECT_EQ(fresh.time(), 1600000000);
  EXPECT_EQ(fresh.setSender("tch_b"), 0);
  EXPECT_EQ(fresh.sender(), "tch_b");

  // An empty list is refused. Later lists are appended and do not replace earlier ones: two
  // commands and then one make three, with "c" at index 2.
  EXPECT_EQ(fresh.setBusinessCmd({}), 1);
  EXPECT_EQ(fresh.setBusinessCmd({"a", "b"}), 0);
  EXPECT_EQ(fresh.setBusinessCmd({"c"}), 0);
  ASSERT_EQ(fresh.getMessage()->record().business_cmds_size(), 3);
  EXPECT_EQ(fresh.getMessage()->record().business_cmds(2), "c");

  // Two objects over one handle see one message.
  VixMessage alias(fresh.getMessage());
  // The 7 was set earlier by a call that returned false, so the value must live in the shared node
  // and not in the wrapper.
  EXPECT_EQ(alias.customInt(), 7);

  // The braces matter: with parentheses this line would declare a function. A message over a null
  // handle can still be asked things: reads give zero, the default priority or an empty optional,
  // and addElem refuses, but convertToImportedMsg returns 0, so that code does not prove there is
  // a message.
  VixMessage empty{imcore::MsgPtr()};
  EXPECT_EQ(empty.elemCount(), 0);
  EXPECT_EQ(empty.getPriority(), 2);
  EXPECT_EQ(empty.convertToImportedMsg(), 0);
  EXPECT_FALSE(empty.getOfflinePushInfo());
  EXPECT_EQ(empty.addElem(std::make_shared<VixTextElem>()), 1);
}

TEST(OrletMessageTest, OfflinePushMapping) {
  struct Row {
    const char* what;
    std::optional<VixIOSOfflinePushConfig> ios;
    std::optional<VixAndroidOfflinePushConfig> android;
    std::string apnsSound, androidTitle, androidSound;
    // The core keeps the iOS badge choice as a number, so true is expected as 1 and false as 0.
    // The second row shows that it is carried over even when the sound is empty.
    uint32_t ignoreBadge, notifyMode;
  };
  const Row rows[] = {
      {"no configurations", std::nullopt, std::nullopt, "", "", "", 0, 0},
      {"ios with empty sound", VixIOSOfflinePushConfig{"", true}, std::nullopt, "", "", "", 1, 0},
      {"both", VixIOSOfflinePushConfig{"ding.caf", false},
       VixAndroidOfflinePushConfig{"Class", "bell", 2}, "ding.caf", "Class", "bell", 0, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    VixMessage msg;
    EXPECT_FALSE(msg.getOfflinePushInfo());
    VixOfflinePushInfo info;
    info.desc = "New lesson";
    info.ext = "x";
    info.pushFlag = 1;
    info.iosConfig = r.ios;
    info.androidConfig = r.android;
    ASSERT_EQ(msg.setOfflinePushInfo(info), 0);
    // Read through the core's own accessor, so that a mistake made the same way in both directions
    // cannot cancel itself out.
    const imcore::OfflinePushInfo core = imcore::Msg(msg.getMessage()).GetOfflinePushInfo();
    EXPECT_EQ(core.desc, "New lesson");
    EXPECT_EQ(core.push_flag, 1u);
    EXPECT_EQ(core.apns_sound, r.apnsSound);
    EXPECT_EQ(core.apns_ignore_badge, r.ignoreBadge);
    EXPECT_EQ(core.android_title, r.androidTitle);
    EXPECT_EQ(core.android_sound, r.androidSound);
    EXPECT_EQ(core.android_notify_mode, r.notifyMode);
    const auto back = msg.getOfflinePushInfo();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ext, "x");
    // Both configurations come back even in the row that set neither. An unset configuration
    // therefore returns as one with empty values, and a caller cannot tell the two apart.
    ASSERT_TRUE(back->iosConfig && back->androidConfig);
    EXPECT_EQ(back->androidConfig->sound, r.androidSound);
  }
  VixMessage msg;
  // An absent value is refused with 1; it does not count as a successful reset.
  EXPECT_EQ(msg.setOfflinePushInfo(std::nullopt), 1);
}

TEST(OrletMessageTest, ConversationLocatorAndBusiness) {
  imcore::pb::Msg record;
  record.set_seq(9);
  record.set_rand(77);
  record.set_server_time(1500000010);
  for (int32_t type : {1, 2}) {
    SCOPED_TRACE(type);
    auto node = std::make_shared<imcore::MsgNode>(record, MessageTestSession(type, "1234"));
    VixMessage msg(node);
    auto sound = std::make_shared<VixSoundElem>();
    sound->data = "pcm";
    ASSERT_EQ(msg.addElem(sound), 0);
    auto back = std::dynamic_pointer_cast<VixSoundElem>(msg.getElem(0));
    ASSERT_TRUE(back);
    // The business ID follows the conversation and not anything set on the sound. The numbers
    // cross over, type 2 giving 1 and type 1 giving 2, so the session type cannot simply be passed
    // through.
    EXPECT_EQ(back->businessId, type == 2 ? 1 : 2);

    auto conv = msg.getConversation();
    ASSERT_TRUE(conv);
    EXPECT_EQ(conv->typeField(), static_cast<uint32_t>(type));
    EXPECT_EQ(conv->sidField(), "1234");
    EXPECT_EQ(conv->identifierField(), "stu_a");

    // The locator joins two sources: ID and type come from the session, while seq, rand and time
    // come from the record.
    const VixMessageLocator l = msg.locator();
    EXPECT_EQ(l.sessId, "1234");
    EXPECT_EQ(l.sessType, type);
    EXPECT_EQ(l.seq, 9u);
    EXPECT_EQ(l.rand, 77u);
    EXPECT_EQ(l.time, 1500000010);
  }
}

TEST(OrletMessageTest, DescriptionFormatsTheTime) {
  imcore::pb::Msg record;
  record.set_server_time(1500000010);
  record.set_status(2);
  record.set_sender("tch_b");
  // The description needs no conversation, so the session may be null here.
  VixMessage msg(std::make_shared<imcore::MsgNode>(record, nullptr));
  auto text = std::make_shared<VixTextElem>();
  text->text = "LiveCommand_CloseCamera";
  ASSERT_EQ(msg.addElem(text), 0);
  // The description prints local time, so the expected text is worked out in the zone of the
  // machine running the test; a fixed string would match in some zones only.
  const time_t t = 1500000010;
  struct tm parts;
  ASSERT_TRUE(localtime_r(&t, &parts));
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
  EXPECT_EQ(msg.description(), std::string("[") + when +
                                   "][status:2 sender=tch_b] [VixTextElem=text:"
                                   "LiveCommand_CloseCamera]");
}

TEST(OrletMessageTest, ElementArchivesRoundTrip) {
  // Restores the archive into a blank element and encodes it again, which also catches a field
  // that is lost in restoring but not printed by description(). A field that encoding itself
  // leaves out is missing from both archives, so some cases check a field directly after the call.
  // A failed ASSERT leaves only this lambda, and the remaining elements are still tried.
  auto check = [](VixElem& filled, VixElem& blank) {
    SCOPED_TRACE(filled.description());
    const std::string archive = filled.encodeWithCoder();
    ASSERT_TRUE(blank.initWithCoder(archive));
    EXPECT_EQ(blank.description(), filled.description());
    EXPECT_EQ(blank.encodeWithCoder(), archive);
  };
  VixTextElem t, t2;
  t.text = "hi";
  check(t, t2);
  VixImageElem i, i2;
  i.path = "/p.png";
  i.level = 3;
  // Two entries with different fields set, so that the archive has to keep the count as well as
  // the contents.
  i.imageList.resize(2);
  i.imageList[0].url = "https://a";
  i.imageList[1].type = 4;
  check(i, i2);
  EXPECT_EQ(i2.imageList.size(), 2u);
  EXPECT_EQ(i2.level, 3);
  VixSoundElem s, s2;
  // The length is given because the first byte is zero; built from the literal alone, the string
  // would be empty.
  s.data = std::string("\0\1\2", 3);
  s.soundUrls = {"https://s"};
  s.second = 4;
  check(s, s2);
  EXPECT_EQ(s2.data, s.data);
  VixFileElem f, f2;
  f.filename = "notes.pdf";
  f.fileSize = 10;
  check(f, f2);
  VixCustomElem c, c2;
  c.data = "sig";
  c.desc = "d";
  check(c, c2);
  VixFaceElem fa, fa2;
  fa.index = 3;
  check(fa, fa2);
  VixLocationElem l, l2;
  l.desc = "room";
  l.latitude = 1.5;
  check(l, l2);
  VixVideoElem v, v2;
  v.videoPath = "/v.mp4";
  v.hasVideo = true;
  v.video.duration = 9;
  check(v, v2);
  EXPECT_EQ(v2.video.duration, 9);
  VixGroupTipsElem g, g2;
  g.group = "1234";
  g.userList = {"a", "b"};
  check(g, g2);
  VixGroupSystemElem gs, gs2;
  gs.msgKey = 99;
  gs.authKey = "k";
  check(gs, gs2);
  VixSNSSystemElem sn, sn2;
  sn.type = 2;
  check(sn, sn2);
  VixProfileSystemElem p, p2;
  p.fromUser = "tch_b";
  check(p, p2);
}

class OrletMessageCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    imcore::testing::InstallFakeParts();
    imcore::testing::StartCore();
    // When this fails, the test body is skipped but TearDown still runs.
    ASSERT_TRUE(imcore::testing::LoginReady("stu_a", "10001"));
  }
  // The core is a single instance for the whole process, so without this the next test would start
  // with a user still logged in.
  void TearDown() override { imcore::IMCoreCtx::GetInstance().Shutdown(); }
};

TEST_F(OrletMessageCoreTest, UploadProgressNeedsTheOwner) {
  VixSoundElem sound;
  VixFileElem file;
  VixImageElem image;
  VixVideoElem video;
  // A task ID alone gives no progress. The owner is first left unset and then named as someone who
  // is not logged in; both give 0, although stu_a is logged in.
  sound.taskId = file.taskId = video.taskId = 3;
  image.taskId = 3;
  EXPECT_EQ(sound.getUploadingProgress(), 0u);
  EXPECT_EQ(file.getUploadingProgress(), 0u);
  EXPECT_EQ(image.getUploadingProgress(), 0u);
  EXPECT_EQ(video.getUploadingProgress(), 0u);
  sound.selfIdentifier = "nobody_logged_in";
  EXPECT_EQ(sound.getUploadingProgress(), 0u);
}

TEST_F(OrletMessageCoreTest, ClientTextSurvivesSendingAndReceivingForms) {
  VixMessage msg;
  auto text = std::make_shared<VixTextElem>();
  text->text = "LiveCommand_ImReady__3";
  ASSERT_EQ(msg.addElem(text), 0);
  msg.getMessage()->SetSession(MessageTestSession(2, "1234"));

  imcore::WireMsg wire;
  imcore::MsgBuilder::ConvertMsg2PBMsg("stu_a", *msg.getMessage(), &wire, false, 0, 0);
  auto* head = wire.mutable_msg_head();
  // The conversion above made the sending form. The message type and the sender's number belong to
  // the receiving form and are filled in by hand; 10001 is also the key in the map below, through
  // which the number leads to "stu_a".
  head->mutable_content_head()->set_uint32_msg_type(564);
  head->mutable_routine_head()->mutable_group_info()->set_uint64_from_tinyid(10001);
  imcore::MsgBuilder::TinyIdMap users;
  users[10001].identifier = "stu_a";
  const imcore::pb::Msg local = imcore::MsgBuilder::BuildLocalPbMsg("stu_a", wire, 0, users);
  // Built from the converted record with a session of its own, so the text can only have come
  // through the two conversions and not through a node shared with msg.
  VixMessage received(std::make_shared<imcore::MsgNode>(local, MessageTestSession(2, "1234")));
  ASSERT_EQ(received.elemCount(), 1);
  auto back = std::dynamic_pointer_cast<VixTextElem>(received.getElem(0));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, "LiveCommand_ImReady__3");
  EXPECT_EQ(back->description(), text->description());
}

}  // namespace
}  // namespace orlet
