// The speed-measurement packets: golden bytes of every writer, the readers on short input.
#include <gtest/gtest.h>

#include "orlet/VixAVSpeedPackets.h"

namespace orlet {
namespace {

std::string SpeedPktHex(const std::optional<std::string>& bytes) {
  if (!bytes) return "nil";
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : *bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string SpeedPktBytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST(SpeedPackets, HeadsAndPlanRequestGolden) {
  VixAV_CLD_PKG_HEAD cld;
  cld.wSeq = 0x1234;
  EXPECT_EQ(SpeedPktHex(cld.toSerializedBytes()), "00 00 00 00 12 34 00 00 00 00");

  VixAV_LongConnHead lc;
  lc.wSubCmd = VixAV_LongConnHead::kPlanSubCmd;
  lc.llAccount = 1;
  EXPECT_EQ(SpeedPktHex(lc.toSerializedBytes()),
            "00 d0 00 00 00 00 00 00 00 01 00 00 00 00 00");

  VixAVTestSpeedReq_PKG req;
  req.wBussType = 1;
  req.wAuthType = 2;
  req.dwSdkAppid = 3;
  EXPECT_EQ(SpeedPktHex(req.toSerializedBytes()),
            "02 00 01 00 01 00 02 00 00 00 03 00 00 00 00 00 00 00 00");

  // Length fields are written as stored, blocks as they are.
  lc.cKeyLen = 9;
  lc.sKey = "k";
  EXPECT_EQ(lc.toSerializedBytes()->size(), 16u);
  EXPECT_EQ(static_cast<unsigned char>((*lc.toSerializedBytes())[10]), 9);

  VixAV_ClientToConnReq conn;
  conn.cld_pkg_head = cld;
  conn.longConnHead = VixAV_LongConnHead{};
  EXPECT_FALSE(conn.toSerializedBytes()) << "no body";
  conn.body = std::make_shared<VixAVTestSpeedReq_PKG>(req);
  EXPECT_EQ(conn.toSerializedBytes()->size(), 10u + 15 + 19);
  conn.cld_pkg_head.reset();
  EXPECT_FALSE(conn.toSerializedBytes());
}

TEST(SpeedPackets, ResultReportAndProbeGolden) {
  VixAVTestSpeedResultReq_PKG rep;
  rep.cReportNum = 2;
  rep.reportItems.resize(2);
  rep.reportItems[0].dwInterfaceIP1 = 0x01020304;
  rep.reportItems[0].dwDelay = 20;
  auto bytes = *rep.toSerializedBytes();
  ASSERT_EQ(bytes.size(), 83u);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[1], 1);
  EXPECT_EQ(bytes[18], 2);
  EXPECT_EQ(SpeedPktHex(bytes.substr(19, 4)), "01 02 03 04");
  EXPECT_EQ(SpeedPktHex(bytes.substr(19 + 20, 4)), "00 00 00 14");

  VixAV_ClientToInterfaceTestSpeedReq probe;
  EXPECT_FALSE(probe.toSerializedBytes()) << "no data head";
  probe.datahead = VixAV_LongConnUdtDataHeadV2::initWithPkgLength(
      41 + 100 + 6, VixAV_LongConnUdtDataHeadV2::kProbeSubCmd, 7, 1001);
  probe.datahead->dwSeq = 7;
  probe.dwTestDataLen = 100;
  probe.bufferData = std::string(100, 'x');
  auto d = *vixAVProbeDatagram(probe);
  ASSERT_EQ(d.size(), 147u);
  EXPECT_EQ(SpeedPktHex(d.substr(0, 3)), "02 00 93");
  EXPECT_EQ(SpeedPktHex(d.substr(3, 4)), "00 00 00 07") << "dwSeq";
  EXPECT_EQ(SpeedPktHex(d.substr(7, 2)), "01 d5") << "469";
  EXPECT_EQ(SpeedPktHex(d.substr(17, 4)), "00 00 00 02") << "room 2";
  EXPECT_EQ(SpeedPktHex(d.substr(36, 4)), "00 00 00 07") << "sender seq";
  EXPECT_EQ(d.back(), 3);

  // The reply body (datagram without its framing bytes) reads back.
  auto back = VixAV_ClientToInterfaceTestSpeedResp::serializedFrom(d.substr(1, d.size() - 2));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dataHead.dwSeq, 7u);
  EXPECT_EQ(back->dataHead.llAccount, 1001);
  EXPECT_EQ(back->dwTestDataLen, 100u);
  EXPECT_EQ(back->bufferData, std::string(100, 'x'));
}

TEST(SpeedPackets, MachineAndAnswerReaders) {
  auto m = VixAVInterfaceMachineItem::serializedFrom(
      SpeedPktBytes({0x04, 0x03, 0x02, 0x01, 0x00, 0x50, 0x01, 0x02}));
  ASSERT_TRUE(m);
  EXPECT_EQ(vixAVDottedAddress(m->dwInterfaceIP), "1.2.3.4");
  EXPECT_EQ(m->wInterfacePort, 80);
  EXPECT_EQ(m->cIdcId, 1);
  EXPECT_EQ(m->cIsp, 2);
  EXPECT_FALSE(VixAVInterfaceMachineItem::serializedFrom(std::string(7, '\0')));
  EXPECT_FALSE(VixAVInterfaceMachineItem::serializedFrom(std::string(9, '\0')));

  auto a = VixAVTestSpeedResultResp::serializedFrom(SpeedPktBytes({0, 5, 0, 0}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->wRetCode, 5);
  EXPECT_EQ(a->wReverseLen, 0);
  EXPECT_TRUE(a->buffReverse.empty());
  EXPECT_FALSE(VixAVTestSpeedResultResp::serializedFrom(std::string(1, '\0')));
  // A reserved block longer than what remains is skipped; wReserve reads the next bytes.
  auto b = VixAVTestSpeedResultResp::serializedFrom(SpeedPktBytes({0, 1, 0, 9, 0xAB, 0xCD}));
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->buffReverse.empty());
  EXPECT_EQ(b->wReserve, 0xABCD);
}

TEST(SpeedPackets, ShortInputTable) {
  // A plan: fixed fields (27 bytes with a 2-byte payload), then cTracert and cInterfaceNum.
  std::string fixed = SpeedPktBytes({1, 4, 3, 2, 1, 5, 0, 86, 0, 11, 0, 0, 0, 20, 0, 0, 0, 3,
                                     0, 0, 0, 3, 0, 0, 0, 2, 'p', 'q'});
  struct Row {
    const char* name;
    std::string input;
    bool parsed;
    size_t machines;
    uint16_t reverseLen;
    std::string payload;
  } rows[] = {
      {"empty", "", false, 0, 0, ""},
      {"one byte", "\x07", true, 0, 0, ""},
      {"three machines, 16 bytes left",
       fixed + SpeedPktBytes({0, 3}) + SpeedPktBytes({0, 4}) + std::string(14, '\x01'), true, 0,
       4, "pq"},
      {"two machines fit",
       fixed + SpeedPktBytes({0, 2}) + std::string(16, '\x01') + SpeedPktBytes({0, 0, 0, 0}),
       true, 2, 0, "pq"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto p = VixAVTestSpeedResp_PKG::serializedFrom(r.input);
    ASSERT_EQ(p.has_value(), r.parsed);
    if (!p) continue;
    EXPECT_EQ(p->interfaceMachines.size(), r.machines);
    EXPECT_EQ(p->wReverseLen, r.reverseLen);
    EXPECT_EQ(p->buffPkg, r.payload);
  }
  auto p = VixAVTestSpeedResp_PKG::serializedFrom(fixed + SpeedPktBytes({0, 0}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->cTaskType, 1);
  EXPECT_EQ(vixAVDottedAddress(p->dwClientIp), "1.2.3.4");
  EXPECT_EQ(p->cClientIsp, 5);
  EXPECT_EQ(p->wClientCountryId, 86);
  EXPECT_EQ(p->wClientProvinceId, 11);
  EXPECT_EQ(p->dwInterval, 20u);
  EXPECT_EQ(p->dwTimeOut, 3u);
  EXPECT_EQ(p->dwSendPkgNum, 3u);
  // A payload longer than what remains is skipped without advancing.
  auto q = VixAVTestSpeedResp_PKG::serializedFrom(fixed.substr(0, 22) +
                                                  SpeedPktBytes({0, 0, 0, 99, 1, 0}));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->dwPkgLen, 99u);
  EXPECT_TRUE(q->buffPkg.empty());
  EXPECT_EQ(q->cTracert, 1);

  EXPECT_FALSE(VixAV_LongConnUdtDataHeadV2::serializedFrom(std::string(40, '\0')));
  auto h = VixAV_LongConnUdtDataHeadV2::serializedFrom(std::string(40, '\0') + "\x05");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->wTLVBufSize, 0);
  EXPECT_FALSE(VixAV_ClientToInterfaceTestSpeedResp::serializedFrom(""));
  EXPECT_FALSE(VixAV_ClientToInterfaceTestSpeedResp::serializedFrom(std::string(40, '\0')));
  // A data length past the end leaves the data empty.
  auto r = VixAV_ClientToInterfaceTestSpeedResp::serializedFrom(std::string(41, '\0') +
                                                                SpeedPktBytes({0, 0, 0, 5, 1}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dwTestDataLen, 5u);
  EXPECT_TRUE(r->bufferData.empty());
}

TEST(SpeedPackets, SequenceDbHeadAndStatistics) {
  for (int i = 0; i < 20000; ++i) ASSERT_NE(static_cast<uint16_t>(vixAVFreshSequence()), 65535);

  VixAV_DBPkgHead db;
  db.sPad = 0xABCD;
  db.wLen = 27;
  auto bytes = *db.toSerializedBytes();
  ASSERT_EQ(bytes.size(), 27u);
  EXPECT_EQ(SpeedPktHex(bytes.substr(25)), "ab 00");
  EXPECT_EQ(SpeedPktHex(bytes.substr(0, 2)), "00 1b");

  VixAV_ConnToInfoServer conn;
  conn.dBPkgHead = db;
  conn.relayPkgHeadEx2 = VixAV_RelayPkgHeadEx2{};
  conn.cld_pkg_head = VixAV_CLD_PKG_HEAD{};
  conn.longConnHead = VixAV_LongConnHead{};
  EXPECT_FALSE(conn.toSerializedBytes());
  conn.body = std::make_shared<VixAVTestSpeedReq_PKG>();
  EXPECT_EQ(conn.toSerializedBytes()->size(), 27u + 8 + 10 + 15 + 19);

  VixAVInterfaceMachineItem m;
  m.speedStatics = {{0, 1.0, 1.0105, 1, true}, {1, 2.0, 2.0305, 1, true}, {2, 3.0, 0, 1, false}};
  m.statisticalSpeedResult();
  EXPECT_EQ(m.reportItem.dwSendPkgNum, 3u);
  EXPECT_EQ(m.reportItem.dwRecvPkgNum, 2u);
  EXPECT_EQ(m.reportItem.dwDelay, 20u) << "20.5 ms truncated";
  m.speedStatics = {{0, 1.0, 0, 1, false}};
  m.statisticalSpeedResult();
  EXPECT_EQ(m.reportItem.dwDelay, 0u);
}

}  // namespace
}  // namespace orlet
