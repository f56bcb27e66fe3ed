#include <gtest/gtest.h>

#include <string>

#include "harl/net/NetworkRecords.h"

namespace harl {
namespace {

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(BufStreamTest, ReadBytesBounds) {
  std::string buf = "abcdef";
  CHarlBufStream s(buf);
  char out[8];
  EXPECT_TRUE(s.ReadBytes(out, 2));
  EXPECT_FALSE(s.ReadBytes(out, 5));  // one past the end
  EXPECT_EQ(s.position(), 2);
  EXPECT_FALSE(s.ReadBytes(out, -1));
  std::string str = "stale";
  EXPECT_TRUE(s.ReadBytes(&str, 4));  // ends exactly at the end
  EXPECT_EQ(str, "cdef");
  EXPECT_FALSE(s.ReadBytes(&str, 1));
  EXPECT_EQ(str, "");
  EXPECT_EQ(s.position(), 6);
}

TEST(BufStreamTest, NetworkStrings) {
  std::string out;
  CHarlBufStream w(out);
  w.WriteNetString("");
  w.WriteNetShortString("");
  w.WriteNetString("ab");
  EXPECT_EQ(out, B({0, 0, 0, 4, 0, 2, 0, 0, 0, 6, 'a', 'b'}));
  EXPECT_EQ(w.position(), 12);

  const struct {
    const char* name;
    std::string bytes;
    bool ok;
    std::string value;
  } cases[] = {
      {"empty", B({0, 0, 0, 4}), true, ""},
      {"two", B({0, 0, 0, 6, 'x', 'y'}), true, "xy"},
      {"length 3", B({0, 0, 0, 3}), false, ""},
      {"length 0", B({0, 0, 0, 0}), false, ""},
      {"runs past end", B({0, 0, 0, 7, 'x', 'y'}), false, ""},
      {"huge", B({0x7f, 0xff, 0xff, 0xff, 'x'}), false, ""},
      {"negative", B({0xff, 0xff, 0xff, 0xff}), false, ""},
      {"short length", B({0, 0, 4}), false, ""},
  };
  for (auto c : cases) {
    CHarlBufStream r(c.bytes);
    std::string v;
    EXPECT_EQ(r.ReadNetString(&v), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.name;
    } else {
      EXPECT_EQ(r.position(), 0) << c.name;
    }
  }
}

TEST(BufStreamTest, StoredFormLittleEndian) {
  std::string out;
  CHarlBufStream w(out);
  w.WriteLE32(0x01020304);
  w.WriteLE16(0x0506);
  w.WriteStoredString("hi");
  EXPECT_EQ(out, B({4, 3, 2, 1, 6, 5, 2, 0, 0, 0, 'h', 'i'}));
  CHarlBufStream r(out);
  std::uint32_t v32 = 0;
  std::uint16_t v16 = 0;
  std::string s;
  EXPECT_TRUE(r.ReadLE32(&v32));
  EXPECT_TRUE(r.ReadLE16(&v16));
  EXPECT_TRUE(r.ReadStoredString(&s));
  EXPECT_EQ(v32, 0x01020304u);
  EXPECT_EQ(v16, 0x0506);
  EXPECT_EQ(s, "hi");

  std::string bad = B({0xff, 0xff, 0xff, 0xff, 'x'});
  CHarlBufStream rb(bad);
  EXPECT_FALSE(rb.ReadStoredString(&s));
  EXPECT_EQ(rb.position(), 0);
}

TEST(RecordsTest, VoUinStoredForm) {
  CVoUin uin(20, "12345");
  EXPECT_EQ(uin.SerializedSize(), 14u);
  std::string out;
  CHarlBufStream w(out);
  uin.Serialize(w);
  EXPECT_EQ(out, B({14, 0, 0, 0, 20, 5, 0, 0, 0, '1', '2', '3', '4', '5'}));
  CVoUin back;
  CHarlBufStream r(out);
  ASSERT_TRUE(back.DeSerializeL(r));
  EXPECT_EQ(back, uin);
  EXPECT_FALSE(back == CVoUin(0, "12345"));

  std::string wrongLength = out;
  wrongLength[0] = 15;
  CHarlBufStream r2(wrongLength);
  EXPECT_FALSE(back.DeSerializeL(r2));
  std::string cut = out.substr(0, 10);
  CHarlBufStream r3(cut);
  EXPECT_FALSE(back.DeSerializeL(r3));
}

TEST(RecordsTest, Defaults) {
  CNetworkRequestSO req;
  EXPECT_EQ(req.timeout, 30);
  EXPECT_EQ(req.initialTimeout, 30);
  EXPECT_EQ(req.answerFlag, 1);
  EXPECT_EQ(req.sendPriority, 50);
  EXPECT_EQ(req.resendNum, 0);
  EXPECT_EQ(req.isNotResend, 0);
  EXPECT_EQ(req.lastSidewayElapsed, -1);
  EXPECT_EQ(req.event.uin.type, 20);
  EXPECT_GT(req.createTime, 0u);

  CNetworkResponseSO resp;
  EXPECT_EQ(resp.event.uin.type, 20);
  EXPECT_EQ(resp.seq, 0);
  EXPECT_EQ(resp.retCode, 0);

  CHttpRequestSO http;
  EXPECT_EQ(http.timeout, 30);
  http.Set(1, "https://x/y", {{"Content-Length", "3"}, {"A", "b"}}, "abc");
  EXPECT_EQ(http.method, 1);
  ASSERT_EQ(http.headers.size(), 2u);
  EXPECT_EQ(http.headers[1].first, "A");
  CHttpRequestSO copy = http;
  EXPECT_EQ(copy.body, "abc");

  CHttpResponseSO r(3, -1, "err", "body");
  EXPECT_EQ(r.seq, 3);
  EXPECT_EQ(r.errorCode, -1);
  EXPECT_EQ(r.errorText, "err");
  EXPECT_EQ(r.body, "body");
}

class Pair : public CIMSO {
 public:
  void Serialize(CHarlBufStream& s) const override {
    s.WriteBE32(a);
    s.WriteNetString(text);
  }
  std::uint32_t SerializedSize() const override { return 8 + text.size(); }
  bool DeSerializeL(CHarlBufStream& s) override { return s.ReadBE32(&a) && s.ReadNetString(&text); }
  std::uint32_t a = 0;
  std::string text;
};

TEST(RecordsTest, SerializeFreeFunctions) {
  Pair p;
  p.a = 7;
  p.text = "hey";
  std::string bytes = SerializeToString(p);
  EXPECT_EQ(bytes.size(), p.SerializedSize());
  Pair q;
  ASSERT_TRUE(DeSerializeFromString(q, bytes));
  EXPECT_EQ(q.a, 7u);
  EXPECT_EQ(q.text, "hey");
  bytes.pop_back();
  EXPECT_FALSE(DeSerializeFromString(q, bytes));
}

}  // namespace
}  // namespace harl
