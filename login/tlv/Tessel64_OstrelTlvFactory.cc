#include "login/tlv/Tessel64_OstrelTlvFactory.h"

#include <algorithm>
#include <iterator>

#include "login/tlv/TlvDeviceFields.h"
#include "login/tlv/TlvLog.h"
#include "login/tlv/TlvPlatform.h"
#include "login/tlv/TlvPromptFields.h"
#include "login/tlv/TlvReplyFields.h"
#include "login/tlv/TlvRequestFields.h"

namespace gant {

namespace {

using Kind = Tessel64_OstrelTlvFactory::Kind;

template <class T>
TlvPtr make(std::uint16_t) {
  return std::make_shared<T>();
}
TlvPtr makeBytes(std::uint16_t tag) { return std::make_shared<Tessel64_OstrelTlv_Buff>(tag); }
TlvPtr makeText(std::uint16_t tag) { return std::make_shared<Tessel64_OstrelTlv_String>(tag); }

TlvPtr make0x128(std::uint16_t) {
  auto t = std::make_shared<Tessel64_OstrelTlv_0x128>();
  if (TlvPlatform* p = tlvPlatform()) {
    TlvGuidFlags f = p->guidFlags();
    t->setCNewInstall(f.cIsNew);
    t->setCReadGuid(f.cIsGetGuid);
    t->setCGuidChg(f.cIsDiff);
    t->setCGUIDSrc(f.cGUIDSrc);
    t->setCReadFailFlag(f.cReadFailFlag);
    t->setCDevChgFlag(f.cDevChgFlag);
    t->setDeviceType(p->devType());
    t->setGuid(p->guid());
  }
  return t;
}

TlvPtr make0x124(std::uint16_t) {
  auto t = std::make_shared<Tessel64_OstrelTlv_0x124>();
  if (TlvPlatform* p = tlvPlatform()) {
    t->setSOs(p->osName());
    t->setSOsVer(p->iosVer());
    t->setWNetInfo(p->netState());
    t->setSNetDetail(p->crtCarrierName());
  }
  return t;
}

TlvPtr make0x145(std::uint16_t tag) {
  auto t = std::make_shared<Tessel64_OstrelTlv_Buff>(tag);
  if (TlvPlatform* p = tlvPlatform()) t->setAcSigBuff(p->guid());
  return t;
}

TlvPtr make0x16e(std::uint16_t tag) {
  auto t = std::make_shared<Tessel64_OstrelTlv_Buff>(tag);
  if (TlvPlatform* p = tlvPlatform()) {
    const std::string name = p->devName();
    t->setAcSigBuff(TlvBytes(name.begin(), name.end()));
  }
  return t;
}

struct Entry {
  std::uint16_t tag;
  Kind kind;
  TlvPtr (*make)(std::uint16_t);
};

// Sorted by tag.
constexpr Entry kTable[] = {
    {0x2, Kind::kConcrete, make<Tessel64_OstrelTlv_0x2>},
    {0x8, Kind::kConcrete, make<Tessel64_OstrelTlv_0x8>},
    {0xa, Kind::kConcrete, make<Tessel64_OstrelTlv_0xa>},
    {0x17, Kind::kConcrete, make<Tessel64_OstrelTlv_0x17>},
    {0x18, Kind::kConcrete, make<Tessel64_OstrelTlv_0x18>},
    {0x100, Kind::kConcrete, make<Tessel64_OstrelTlv_0x100>},
    {0x101, Kind::kBytes, makeBytes},
    {0x102, Kind::kBytes, makeBytes},
    {0x103, Kind::kBytes, makeBytes},
    {0x104, Kind::kBytes, makeBytes},
    {0x105, Kind::kConcrete, make<Tessel64_OstrelTlv_0x105>},
    {0x106, Kind::kBytes, makeBytes},
    {0x107, Kind::kConcrete, make<Tessel64_OstrelTlv_0x107>},
    {0x108, Kind::kBytes, makeBytes},
    {0x10a, Kind::kBytes, makeBytes},
    {0x10b, Kind::kBytes, makeBytes},
    {0x10c, Kind::kBytes, makeBytes},
    {0x10d, Kind::kBytes, makeBytes},
    {0x10e, Kind::kBytes, makeBytes},
    {0x10f, Kind::kBytes, makeBytes},
    {0x110, Kind::kBytes, makeBytes},
    {0x111, Kind::kBytes, makeBytes},
    {0x112, Kind::kText, makeText},
    {0x113, Kind::kConcrete, make<Tessel64_OstrelTlv_0x113>},
    {0x114, Kind::kBytes, makeBytes},
    {0x115, Kind::kBytes, makeBytes},
    {0x116, Kind::kConcrete, make<Tessel64_OstrelTlv_0x116>},
    {0x117, Kind::kBytes, makeBytes},
    {0x118, Kind::kConcrete, make<Tessel64_OstrelTlv_0x118>},
    {0x119, Kind::kBytes, makeBytes},
    {0x11a, Kind::kConcrete, make<Tessel64_OstrelTlv_0x11a>},
    {0x11c, Kind::kBytes, makeBytes},
    {0x11d, Kind::kConcrete, make<Tessel64_OstrelTlv_0x11d>},
    {0x11f, Kind::kConcrete, make<Tessel64_OstrelTlv_0x11f>},
    {0x120, Kind::kBytes, makeBytes},
    {0x121, Kind::kBytes, makeBytes},
    {0x122, Kind::kConcrete, make<Tessel64_OstrelTlv_0x122>},
    {0x123, Kind::kConcrete, make<Tessel64_OstrelTlv_0x123>},
    {0x124, Kind::kPlatformFilled, make0x124},
    {0x125, Kind::kConcrete, make<Tessel64_OstrelTlv_0x125>},
    {0x126, Kind::kConcrete, make<Tessel64_OstrelTlv_0x126>},
    {0x127, Kind::kConcrete, make<Tessel64_OstrelTlv_0x127>},
    {0x128, Kind::kPlatformFilled, make0x128},
    {0x129, Kind::kConcrete, make<Tessel64_OstrelTlv_0x129>},
    {0x130, Kind::kConcrete, make<Tessel64_OstrelTlv_0x130>},
    {0x132, Kind::kConcrete, make<Tessel64_OstrelTlv_0x132>},
    {0x133, Kind::kBytes, makeBytes},
    {0x134, Kind::kBytes, makeBytes},
    {0x135, Kind::kBytes, makeBytes},
    {0x136, Kind::kBytes, makeBytes},
    {0x138, Kind::kConcrete, make<Tessel64_OstrelTlv_0x138>},
    {0x140, Kind::kConcrete, make<Tessel64_OstrelTlv_0x140>},
    {0x141, Kind::kConcrete, make<Tessel64_OstrelTlv_0x141>},
    {0x142, Kind::kConcrete, make<Tessel64_OstrelTlv_0x142>},
    {0x143, Kind::kBytes, makeBytes},
    {0x144, Kind::kBytes, makeBytes},
    {0x145, Kind::kPlatformFilled, make0x145},
    {0x146, Kind::kConcrete, make<Tessel64_OstrelTlv_0x146>},
    {0x147, Kind::kConcrete, make<Tessel64_OstrelTlv_0x147>},
    {0x148, Kind::kConcrete, make<Tessel64_OstrelTlv_0x148>},
    {0x149, Kind::kConcrete, make<Tessel64_OstrelTlv_0x149>},
    {0x150, Kind::kConcrete, make<Tessel64_OstrelTlv_0x150>},
    {0x153, Kind::kConcrete, make<Tessel64_OstrelTlv_0x153>},
    {0x161, Kind::kBytes, makeBytes},
    {0x164, Kind::kBytes, makeBytes},
    {0x166, Kind::kConcrete, make<Tessel64_OstrelTlv_0x166>},
    {0x167, Kind::kConcrete, make<Tessel64_OstrelTlv_0x167>},
    {0x168, Kind::kConcrete, make<Tessel64_OstrelTlv_0x168>},
    {0x169, Kind::kBytes, makeBytes},
    {0x16a, Kind::kBytes, makeBytes},
    {0x16d, Kind::kBytes, makeBytes},
    {0x16e, Kind::kPlatformFilled, make0x16e},
    {0x171, Kind::kBytes, makeBytes},
    {0x172, Kind::kBytes, makeBytes},
    {0x173, Kind::kConcrete, make<Tessel64_OstrelTlv_0x173>},
    {0x174, Kind::kBytes, makeBytes},
    {0x175, Kind::kBytes, makeBytes},
    {0x176, Kind::kBytes, makeBytes},
    {0x177, Kind::kConcrete, make<Tessel64_OstrelTlv_0x177>},
    {0x17a, Kind::kConcrete, make<Tessel64_OstrelTlv_0x17a>},
    {0x17c, Kind::kConcrete, make<Tessel64_OstrelTlv_0x17c>},
    {0x17e, Kind::kBytes, makeBytes},
    {0x180, Kind::kConcrete, make<Tessel64_OstrelTlv_0x180>},
    {0x181, Kind::kBytes, makeBytes},
    {0x183, Kind::kBytes, makeBytes},
    {0x184, Kind::kConcrete, make<Tessel64_OstrelTlv_0x184>},
    {0x185, Kind::kConcrete, make<Tessel64_OstrelTlv_0x185>},
    {0x186, Kind::kConcrete, make<Tessel64_OstrelTlv_0x186>},
    {0x189, Kind::kText, makeText},
    {0x305, Kind::kBytes, makeBytes},
    {0x502, Kind::kConcrete, make<Tessel64_OstrelTlv_0x502>},
    {0x503, Kind::kBytes, makeBytes},
    {0x504, Kind::kConcrete, make<Tessel64_OstrelTlv_0x504>},
    {0x505, Kind::kConcrete, make<Tessel64_OstrelTlv_0x505>},
    {0x507, Kind::kText, makeText},
    {0x509, Kind::kConcrete, make<Tessel64_OstrelTlv_0x509>},
};

const Entry* find(std::uint16_t tag) {
  auto it = std::lower_bound(std::begin(kTable), std::end(kTable), tag,
                             [](const Entry& e, std::uint16_t t) { return e.tag < t; });
  return it != std::end(kTable) && it->tag == tag ? it : nullptr;
}

}  // namespace

TlvPtr Tessel64_OstrelTlvFactory::initTlvWithTag(std::uint16_t tag) {
  const Entry* e = find(tag);
  if (!e) return Tessel64_OstrelTlv::initWithTag(tag);
  return e->make(tag);
}

TlvPtr Tessel64_OstrelTlvFactory::initTlvWithTag(std::uint16_t tag, const std::string& user) {
  if (tag != 0x108) return Tessel64_OstrelTlv::initWithTag(tag);
  TlvPlatform* p = tlvPlatform();
  if (!p) return nullptr;
  std::optional<TlvBytes> ksid = p->ksidForUser(user);
  if (!ksid || ksid->empty()) return nullptr;
  auto t = std::make_shared<Tessel64_OstrelTlv_Buff>(tag);
  // The identifier stays out of the log: only its length.
  GANT_TLV_LOG(4, "ksid is %zu", ksid->size());
  t->setAcSigBuff(std::move(*ksid));
  return t;
}

Tessel64_OstrelTlvFactory::Kind Tessel64_OstrelTlvFactory::kindOfTag(std::uint16_t tag) {
  const Entry* e = find(tag);
  return e ? e->kind : Kind::kBase;
}

}  // namespace gant
