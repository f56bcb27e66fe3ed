#include "login/tlv/TlvListReader.h"

#include <mutex>

#include "login/Tessel64_OstrelWording.h"
#include "login/TesselHelpers.h"
#include "login/tlv/Tessel64_OstrelTlvFactory.h"
#include "login/tlv/TlvDeviceFields.h"
#include "login/tlv/TlvLog.h"
#include "login/tlv/TlvPlatform.h"
#include "login/tlv/TlvPromptFields.h"
#include "platform/MainLoop.h"

namespace gant {

namespace {

std::mutex gHookMutex;

// Guarded by gHookMutex. Never destroyed: the login threads read it while the process exits.
TlvTipsAlertHook& TipsAlertHook() {
  static auto* const hook = new TlvTipsAlertHook;
  return *hook;
}

void runTipsAlertHook(const TlvTipsAlert& alert) {
  TlvTipsAlertHook hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = TipsAlertHook();
  }
  if (hook) {
    hook(alert);
  } else {
    GANT_TLV_LOG(2, "tips: %s | %s", alert.title.c_str(), alert.content.c_str());
  }
}

std::string okWording() {
  if (TlvPlatform* p = tlvPlatform()) return p->wording(kWordingOK);
  return Tessel64_OstrelWording::singleton().wording(kWordingOK);
}

// Where the reader is, for log lines: offsets from the start of the list, never its bytes.
struct ListPos {
  const std::uint8_t* start;
  std::size_t offset(const std::uint8_t* p) const { return static_cast<std::size_t>(p - start); }
};

void onMainNumber(const Tessel64_OstrelTlv& tlv) {
  const auto* buff = dynamic_cast<const Tessel64_OstrelTlv_Buff*>(&tlv);
  if (!buff || buff->acSigBuff().size() < 8) {
    GANT_TLV_LOG(1, "0x183 value of %zu bytes holds no main number",
                 buff ? buff->acSigBuff().size() : std::size_t(0));
    return;
  }
  const auto& b = buff->acSigBuff();
  std::uint64_t uin = 0;
  for (int i = 0; i < 8; ++i) uin = (uin << 8) | b[i];
  GANT_TLV_LOG(4, "Muin %llu", static_cast<unsigned long long>(uin));
  if (TlvPlatform* p = tlvPlatform()) p->setDdwSmsVerifyLoginMUin(uin);
}

void onSmsPhone(const Tessel64_OstrelTlv& tlv) {
  const auto* text = dynamic_cast<const Tessel64_OstrelTlv_String*>(&tlv);
  if (!text) return;
  GANT_TLV_LOG(4, "phoneNo %s", text->sString().c_str());
  if (TlvPlatform* p = tlvPlatform()) p->setSmsVerifyLoginPhone(text->sString());
}

// Reads one entry's tag and record. Null on failure (logged with `what`).
TlvPtr readEntry(const std::uint8_t** cur, std::int32_t* left, const ListPos& pos, const char* what,
                 std::uint16_t* tagOut) {
  std::uint16_t tag = 0;
  if (get_u16(cur, left, &tag) != 0) {
    GANT_TLV_LOG(1, "%s: tag unreadable at offset %zu, %d bytes left", what, pos.offset(*cur),
                 *left);
    return nullptr;
  }
  *tagOut = tag;
  return Tessel64_OstrelTlvFactory::initTlvWithTag(tag);
}

bool decodeEntry(Tessel64_OstrelTlv& tlv, const std::uint8_t** cur, std::int32_t* left,
                 const ListPos& pos, const char* what) {
  const std::size_t at = pos.offset(*cur);
  const std::int32_t before = *left;
  int rc = tlv.decode(cur, left);
  if (rc != 0) {
    GANT_TLV_LOG(1, "%s: 0x%x decode fail (%d) at offset %zu, %d bytes left", what, tlv.wTlvT(), rc,
                 at, before);
    return false;
  }
  return true;
}

bool open0x119(const Tessel64_OstrelTlv_Buff& tlv, const std::uint8_t loginKey[16],
               TlvFilingSink& sink) {
  const TlvBytes& cipher = tlv.acSigBuff();
  GANT_TLV_LOG(4, "len %zu", cipher.size());
  GANT_TLV_LOG(4, "A1_Key  %d", 16);
  TlvBytes plain(kTlv119PlainLimit);
  std::size_t plainLen = plain.size();
  if (!tea_decrypt(cipher.data(), cipher.size(), loginKey, plain.data(), &plainLen)) {
    GANT_TLV_LOG(1, "0x119 Decrypt error");
    return false;
  }
  const ListPos pos{plain.data()};
  const std::uint8_t* cur = plain.data();
  std::int32_t left = static_cast<std::int32_t>(plainLen);
  std::uint16_t count = 0;
  if (get_u16(&cur, &left, &count) != 0) {
    GANT_TLV_LOG(1, "0x119 tlv decode fail: count unreadable, %zu plain bytes", plainLen);
    return false;
  }
  GANT_TLV_LOG(4, "wTlvNum_0x119 %d", count);
  for (int i = 0; i < count; ++i) {
    if (left <= 0) {
      GANT_TLV_LOG(4, "iLeft_0x119 %d, break", left);
      break;
    }
    std::uint16_t tag = 0;
    TlvPtr entry = readEntry(&cur, &left, pos, "0x119 tlv decode fail", &tag);
    if (!entry) return false;
    GANT_TLV_LOG(3, "******Decode 0x119 tlv t=0x%x, len=%d", tag, left);
    if (!decodeEntry(*entry, &cur, &left, pos, "0x119 tlv decode fail")) return false;
    sink.addBasicTlv(entry);
    if (tag == 0x186) {
      auto flag = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x186>(entry);
      GANT_TLV_LOG(4, "ver:%d PwdFlag:%d", flag->cVer(), flag->cFlag());
      sink.protocolSetPwdFlag(static_cast<std::int8_t>(flag->cFlag()));
    } else if (tag == 0x149) {
      sink.postTipsAlert(std::dynamic_pointer_cast<const Tessel64_OstrelTlv_0x149>(entry));
    }
  }
  return true;
}

bool open0x161(const Tessel64_OstrelTlv_Buff& tlv, TlvFilingSink& sink) {
  const TlvBytes& value = tlv.acSigBuff();
  const ListPos pos{value.data()};
  const std::uint8_t* cur = value.data();
  std::int32_t left = static_cast<std::int32_t>(value.size());
  std::uint16_t count = 0;
  if (get_u16(&cur, &left, &count) != 0) {
    GANT_TLV_LOG(1, "0x161 tlv decode fail: count unreadable, %zu bytes", value.size());
    return false;
  }
  for (int i = 0; i < count; ++i) {
    std::uint16_t tag = 0;
    TlvPtr entry = readEntry(&cur, &left, pos, "0x161 tlv decode fail", &tag);
    if (!entry) return false;
    GANT_TLV_LOG(3, "****************  Decode 0x161 tlv t = 0x%x", tag);
    if (!decodeEntry(*entry, &cur, &left, pos, "0x161 tlv decode fail")) return false;
    sink.addBasicTlv(entry);
    if (tag == 0x172) {
      auto filed = std::dynamic_pointer_cast<Tessel64_OstrelTlv_Buff>(sink.basicTlvByTag(0x172));
      if (!filed) filed = std::dynamic_pointer_cast<Tessel64_OstrelTlv_Buff>(entry);
      sink.setEcdhBackSig(filed->acSigBuff());
    }
  }
  return true;
}

}  // namespace

void setTlvTipsAlertHook(TlvTipsAlertHook hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  TipsAlertHook() = std::move(hook);
}

void postTesselAlert(TlvTipsAlert alert) {
  platform::MainLoop::postToMain([alert = std::move(alert)] { runTipsAlertHook(alert); });
}

TlvFilingSink::~TlvFilingSink() = default;

void TlvFilingSink::postTipsAlert(std::shared_ptr<const Tessel64_OstrelTlv_0x149> tips) {
  if (!tips) return;
  TlvTipsAlert alert{tips->sTipsTitle(), tips->sTipsContent(), okWording()};
  platform::MainLoop::postToMain([alert = std::move(alert)] { runTipsAlertHook(alert); });
}

bool decodeTlvList(const std::uint8_t** cursor, std::int32_t* remaining,
                   const std::uint8_t loginKey[16], TlvFilingSink& sink) {
  LANTREL_DCHECK_ON(sink.filingThread());
  if (!cursor || !*cursor || !remaining) return false;
  const ListPos pos{*cursor};
  std::uint16_t count = 0;
  if (get_u16(cursor, remaining, &count) != 0) {
    GANT_TLV_LOG(1, "reply tlv count unreadable, %d bytes", *remaining);
    return false;
  }
  GANT_TLV_LOG(3, "Rsp wTlvNum = %d， iLeft %d ", count, *remaining);
  for (int i = 0; i < count; ++i) {
    std::uint16_t tag = 0;
    TlvPtr entry = readEntry(cursor, remaining, pos, "tlv decode fail", &tag);
    if (!entry) return false;
    GANT_TLV_LOG(3, "****************  Decode tlv t = 0x%x, iLeft %d", tag, *remaining);
    if (!decodeEntry(*entry, cursor, remaining, pos, "tlv decode fail")) return false;
    if (tag == 0x119) {
      if (!open0x119(static_cast<const Tessel64_OstrelTlv_Buff&>(*entry), loginKey, sink)) {
        return false;
      }
      continue;
    }
    if (tag == 0x161) {
      if (!open0x161(static_cast<const Tessel64_OstrelTlv_Buff&>(*entry), sink)) return false;
      continue;
    }
    if (tag == 0x183) onMainNumber(*entry);
    if (tag == 0x189) onSmsPhone(*entry);
    sink.addBasicTlv(entry);
  }
  return true;
}

TlvPtr genEncryptBody_0x144(const std::uint8_t tgtgtKey[16], TlvFilingSink& sink) {
  LANTREL_DCHECK_ON(sink.filingThread());
  if (TlvPtr filed = sink.basicTlvByTag(0x144)) return filed;
  GANT_TLV_LOG(3, "genEncryptBody_0x144 enter");
  TlvBytes plain = {0x00, 0x02};
  for (std::uint16_t tag : {std::uint16_t(0x128), std::uint16_t(0x124)}) {
    TlvPtr tlv = Tessel64_OstrelTlvFactory::initTlvWithTag(tag);
    sink.addBasicTlv(tlv);
    if (tlv->encode(plain) != 0) {
      GANT_TLV_LOG(1, "Tlv 0x144 cannot encode 0x%x", tag);
      return nullptr;
    }
  }
  GANT_TLV_LOG(3, "Tlv 0x144  body len = %zu", plain.size());
  TlvBytes cipher(kTlv144CipherLimit);
  std::size_t cipherLen = 0;
  if (!tea_encrypt(plain.data(), plain.size(), tgtgtKey, cipher.data(), cipher.size(),
                   &cipherLen)) {
    GANT_TLV_LOG(1, "Tlv 0x144 encrypt failed, body len = %zu", plain.size());
    return nullptr;
  }
  cipher.resize(cipherLen);
  GANT_TLV_LOG(3, "Tlv 0x144 encrypt body len = %zu", cipherLen);
  auto block = std::make_shared<Tessel64_OstrelTlv_Buff>(0x144);
  block->setAcSigBuff(std::move(cipher));
  sink.addBasicTlv(block);
  return block;
}

}  // namespace gant
