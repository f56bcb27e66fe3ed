// Reply decoding, fed with frames the transfer peer builds.

#include <gtest/gtest.h>

#include "imcore/third_party/falmo/codec/ReplyDecoder.h"
#include "imcore/third_party/falmo/codec/TcpCodec.h"
#include "proto/imcore/open_falmo.pb.h"
#include "tests/peer/falmo/FalmoPeer.h"

namespace openfalmo {
namespace {

namespace fp = peer::falmo;

// Builds reply frames with the peer's helpers, runs them through a TcpCodec and compares the
// resulting FalmoResponse. The command and the part in the head together choose the decoder,
// except that a pass-through part is recognised whatever the command. Decoders copy the plain
// fields, then decrypt the abstract and turn it into address entries, while the frame's body is
// carried along separately. The last case also calls the decoders directly, because their own
// error codes are not visible through the codec, which reports -3 for them.
const std::string kReplyKey = "reply-key-0123456789";  // the cipher uses the first 16 bytes

// Gives each frame a new codec, so a stream ended by one bad frame cannot affect the next. The
// codec's result is stored before the response count is checked, so a caller can read it even when
// null comes back, which happens for no response as well as for more than one.
std::unique_ptr<FalmoResponse> decodeOne(const std::string& frame, int* result = nullptr) {
  TcpCodec codec(3);
  codec.setKeyCopyForTesting(kReplyKey);
  const int r = codec.decode(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
  if (result) *result = r;
  auto list = codec.takeResponses();
  if (list.size() != 1) return nullptr;
  return std::move(list.front());
}

// The sequence number is fixed at 41, which the callers check. Command and part are separate
// arguments so that a case can pair them wrongly.
std::string uploadFrame(const std::string& cmd, uint32_t part, const fp::UploadReply& r,
                        const std::string& body = {}) {
  return fp::buildFrame(fp::rspHead(41, cmd, part, fp::uploadRspPart(r)), body);
}

TEST(FalmoReplyDecodeTest, UploadRepliesAsTheServiceSendsThem) {
  struct Row {
    const char* what;
    std::string frame;
    bool finished;
    std::vector<DownloadUrlEntry> urls;
  };
  // Uses the key the codec was given, so these abstracts decrypt.
  auto enc = [](const std::string& plain) { return fp::encryptWith(plain, kReplyKey); };
  fp::UrlItem full{1, "u/full", 100, 640, 480, 7, ""};
  // The missing flag must come out as download_flag 0, next to the 7 of `full`.
  fp::UrlItem thumb{2, "u/thumb", 10, 64, 48, std::nullopt, ""};
  // An upload reply lists ret, error text, flag, next offset, encrypted abstract and reject flag.
  // Flags 1 and 2 mean finished; 3 or no flag does not. Expected entries list uuid, type, url,
  // size, width, height, format and download_flag. For pictures, the uuid and format come from the
  // abstract and are repeated in each entry: format 7 puts 255 into both the "u/full" and the
  // "u/thumb" entry.
  const Row rows[] = {
      {"flag 3 is not finished",
       uploadFrame("IMFALMO.PicUp", fp::kPicUpRsp, {0, "", 3u, 8192u, std::nullopt, false}),
       false,
       {}},
      {"flag 1", uploadFrame("IMFALMO.PicUp", fp::kPicUpRsp, {0, "", 1u, {}, {}, false}), true, {}},
      {"flag 2", uploadFrame("IMFALMO.PicUp", fp::kPicUpRsp, {0, "", 2u, {}, {}, false}), true, {}},
      {"picture format 7 becomes 255",
       uploadFrame("IMFALMO.PicUp", fp::kPicUpRsp,
                   {0, "", 1u, {}, enc(fp::picUploadAbstract("pu", 7u, {full, thumb})), false}),
       true,
       {{"pu", 1, "u/full", 100, 640, 480, 255, 7}, {"pu", 2, "u/thumb", 10, 64, 48, 255, 0}}},
      {"picture without a format gives 0",
       uploadFrame("IMFALMO.PicUp", fp::kPicUpRsp,
                   {0, "", {}, {}, enc(fp::picUploadAbstract("pu", std::nullopt, {thumb})), false}),
       false,
       {{"pu", 2, "u/thumb", 10, 64, 48, 0, 0}}},
      {"video with only the thumbnail",
       uploadFrame("IMFALMO.VideoUp", fp::kVideoUpRsp,
                   {0,
                    "",
                    1u,
                    {},
                    enc(fp::videoUploadAbstract(std::nullopt, "", 0, "th", "u/th", 5, 9)),
                    false}),
       true,
       {{"th", 0, "u/th", 5, 0, 0, 0, 9}}},
      {"video and thumbnail",
       uploadFrame("IMFALMO.VideoUp", fp::kVideoUpRsp,
                   {0,
                    "",
                    1u,
                    {},
                    enc(fp::videoUploadAbstract("v", "u/v", 900, "th", "u/th", 5, 9)),
                    false}),
       true,
       {{"v", 2, "u/v", 900, 0, 0, 0, 9}, {"th", 0, "u/th", 5, 0, 0, 0, 9}}},
      {"file abstract without fields gives one empty entry",
       uploadFrame("IMFALMO.FileUp", fp::kFileUpRsp,
                   {0, "", 1u, {}, enc(fp::fileUploadAbstract(std::nullopt, "", {}, {})), false}),
       true,
       {DownloadUrlEntry{}}},
      {"voice",
       uploadFrame("IMFALMO.PttUp", fp::kPttUpRsp,
                   {0, "", 1u, {}, enc(fp::fileUploadAbstract("p", "u/p", 77u, 4u)), false}),
       true,
       {{"p", 0, "u/p", 77, 0, 0, 0, 4}}},
      {"voice abstract without uuid gives no entry",
       uploadFrame(
           "IMFALMO.PttUp", fp::kPttUpRsp,
           {0, "", 1u, {}, enc(fp::fileUploadAbstract(std::nullopt, "u/p", 77u, 4u)), false}),
       true,
       {}},
  };
  // A video reply yields the video as type 2, then its thumbnail as type 0, both with the shared
  // flag 9; without the video's uuid and url only the thumbnail remains. File and voice replies
  // differ when the uuid is missing: the file decoder still adds an entry, the voice decoder adds
  // none.
  for (const Row& row : rows) {
    auto rsp = decodeOne(row.frame);
    ASSERT_TRUE(rsp) << row.what;
    EXPECT_EQ(rsp->seq, 41u) << row.what;
    EXPECT_EQ(rsp->connectionId, 3u);
    EXPECT_EQ(rsp->finished, row.finished) << row.what;
    // Has to stop the case on a mismatch, since the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(rsp->urls.size(), row.urls.size()) << row.what;
    for (size_t i = 0; i < row.urls.size(); ++i) {
      const auto &got = rsp->urls[i], &want = row.urls[i];
      EXPECT_EQ(got.uuid, want.uuid) << row.what << " #" << i;
      EXPECT_EQ(got.type, want.type) << row.what << " #" << i;
      EXPECT_EQ(got.url, want.url) << row.what << " #" << i;
      EXPECT_EQ(got.size, want.size) << row.what << " #" << i;
      EXPECT_EQ(got.width, want.width) << row.what << " #" << i;
      EXPECT_EQ(got.height, want.height) << row.what << " #" << i;
      EXPECT_EQ(got.format, want.format) << row.what << " #" << i;
      EXPECT_EQ(got.download_flag, want.download_flag) << row.what << " #" << i;
    }
  }
}

TEST(FalmoReplyDecodeTest, CommonFieldsOtherCommandsAndRouting) {
  auto up = decodeOne(
      uploadFrame("IMFALMO.PicUp", fp::kPicUpRsp, {-5, "busy", {}, 12288u, std::nullopt, true}));
  ASSERT_TRUE(up);
  EXPECT_EQ(up->ret, -5);
  EXPECT_EQ(up->errorMsg, "busy");
  EXPECT_EQ(up->nextDataOffset, 12288u);
  EXPECT_TRUE(up->rejectRetry);
  EXPECT_TRUE(up->urls.empty()) << "no abstract, no addresses";

  std::vector<fp::UrlItem> items;
  for (int i = 0; i < 3; ++i) {
    // Here each item carries its own uuid, unlike the picture upload abstract. For i = 1 the item
    // has type 2, size 11 and uuid "id1". The flag is left unset, so the 2 expected below comes
    // from the decoder.
    items.push_back({static_cast<uint32_t>(i + 1),
                     "u/" + std::to_string(i),
                     10u + i,
                     0,
                     0,
                     {},
                     "id" + std::to_string(i)});
  }
  auto apply = decodeOne(fp::buildFrame(fp::rspHead(
      41, "IMFALMO.ApplyDownload", fp::kApplyDownloadRsp,
      fp::applyDownloadRspPart(0, "", fp::encryptWith(fp::applyDownloadAbstract(items), kReplyKey),
                               false))));
  ASSERT_TRUE(apply);
  ASSERT_EQ(apply->urls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(apply->urls[i].uuid, "id" + std::to_string(i));
    EXPECT_EQ(apply->urls[i].type, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(apply->urls[i].size, 10u + i);
    EXPECT_EQ(apply->urls[i].download_flag, 2) << "always 2, in the service's order";
  }
  EXPECT_FALSE(apply->finished);

  auto down = decodeOne(fp::buildFrame(
      fp::rspHead(41, "IMFALMO.PicDown", fp::kPicDownRsp, fp::picDownRspPart(0, "", 4096u)),
      "pic"));
  ASSERT_TRUE(down);
  // The size comes from the reply part and not from the body, which is only three bytes long here.
  EXPECT_EQ(down->picSize, 4096u);
  EXPECT_EQ(down->body, "pic");

  // The explicit length is needed because the data starts with a zero byte, where a plain C string
  // would end.
  const std::string binary("\x00\x01\xff(\x29", 5);
  auto pass = decodeOne(fp::buildFrame(
      fp::rspHead(41, "any.command", fp::kPassThroughRsp, fp::passThroughRspPart(7, "e", true)),
      binary));
  ASSERT_TRUE(pass) << "recognised by its part alone";
  EXPECT_EQ(pass->body, binary) << "byte for byte";
  EXPECT_EQ(pass->ret, 7);
  EXPECT_TRUE(pass->rejectRetry);

  // A picture part under the file command is no file reply: the record keeps its defaults.
  auto mismatch =
      decodeOne(uploadFrame("IMFALMO.FileUp", fp::kPicUpRsp, {-9, "x", 1u, {}, {}, false}, "body"));
  ASSERT_TRUE(mismatch);
  // The part says -9 and finished, but neither is taken over; the body still arrives because it
  // does not depend on the part decoder.
  EXPECT_EQ(mismatch->ret, 0);
  EXPECT_FALSE(mismatch->finished);
  EXPECT_EQ(mismatch->body, "body");

  // Echo, detect and log replies go through the picture decoder.
  for (const char* cmd : {"IMFALMO.Echo", "IMFALMO.Detect", "IMFALMO.LogUp"}) {
    // A part that was not read would leave ret at 0, so -3 shows that it was decoded.
    auto r = decodeOne(uploadFrame(cmd, fp::kPicUpRsp, {-3, "", {}, {}, {}, false}));
    ASSERT_TRUE(r) << cmd;
    EXPECT_EQ(r->ret, -3) << cmd;
  }
}

TEST(FalmoReplyDecodeTest, EachDecoderHasItsOwnDecryptAndParseCodes) {
  struct Row {
    const char* cmd;
    uint32_t part;
    int (*decoder)(const std::string&, const morvane::im::FalmoRspHead&, FalmoResponse*);
    int decryptCode, parseCode;
  };
  const Row rows[] = {
      {"IMFALMO.PicUp", fp::kPicUpRsp, decodePicUpRsp, -8, -9},
      {"IMFALMO.FileUp", fp::kFileUpRsp, decodeFileUpRsp, -10, -11},
      {"IMFALMO.VideoUp", fp::kVideoUpRsp, decodeVideoUpRsp, -12, -13},
      {"IMFALMO.PttUp", fp::kPttUpRsp, decodePttUpRsp, -14, -15},
      {"IMFALMO.ApplyDownload", fp::kApplyDownloadRsp, decodeApplyDownloadRsp, -16, -17},
  };
  // A file abstract serves all five decoders: under the wrong key, decryption fails before its
  // type could matter.
  const std::string good = fp::fileUploadAbstract("x", "y", 1u, 1u);
  // Four bytes with the continuation bit set form a varint that never ends, which protobuf refuses
  // to parse.
  const std::string notProto("\xff\xff\xff\xff", 4);
  for (const Row& r : rows) {
    auto partWith = [&](const std::string& cipher) {
      return r.part == fp::kApplyDownloadRsp ? fp::applyDownloadRspPart(0, "", cipher, false)
                                             : fp::uploadRspPart({0, "", 1u, {}, cipher, false});
    };
    // For the PicUp row the three inputs give -8 for a wrong key, -9 for a right key around bytes
    // that are no message, and -8 for text that was never encrypted. The explicit std::string
    // keeps the pairs of one type, as the braced list requires.
    for (auto [cipher, code] :
         {std::pair{fp::encryptWith(good, "another-key-00000"), r.decryptCode},
          std::pair{fp::encryptWith(notProto, kReplyKey), r.parseCode},
          std::pair{std::string("short"), r.decryptCode}}) {
      morvane::im::FalmoRspHead head;
      ASSERT_TRUE(head.ParseFromString(fp::rspHead(1, r.cmd, r.part, partWith(cipher))));
      FalmoResponse rsp;
      EXPECT_EQ(r.decoder(kReplyKey, head, &rsp), code) << r.cmd;
    }
    // Through the codec, a failing decoder drops the frame and ends the stream.
    int result = 0;
    EXPECT_EQ(
        decodeOne(fp::buildFrame(fp::rspHead(1, r.cmd, r.part,
                                             partWith(fp::encryptWith(good, "another-key-00000")))),
                  &result),
        nullptr);
    EXPECT_EQ(result, -3) << r.cmd;
  }
}

}  // namespace
}  // namespace openfalmo
