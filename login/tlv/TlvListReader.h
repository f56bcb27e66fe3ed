#pragma once
// The reply-list reader and the device-block builder of the ticket-login protocol.
//
// Reply list (after the sub-command and the reply code):
//   count u16, then count TLVs (tag u16 | length u16 | value)
// Each entry is made by the factory, decoded, then handed on by tag:
//   0x119  value = padded-TEA ciphertext under the login key (the TGTGT key) of an inner list
//          (count u16 | TLVs), deciphered into at most 10240 bytes; the entries are filed, 0x186
//          reports the password flag and 0x149 posts the tips alert. When the plain bytes end
//          before the count is reached, the inner list ends with success. Not filed itself.
//   0x161  value = a plain inner list of exactly count entries; filed, and a 0x172 is handed back
//          as the key-agreement return signature. Not filed itself.
//   0x183  the first 8 bytes (big-endian) are the account's main number, set in the platform
//          information; a shorter value sets nothing. Then filed.
//   0x189  the text is the SMS-login phone, set in the platform information. Then filed.
//   other  filed.
// The list fails when the count or a tag cannot be read, a record does not decode, or an inner
// list fails; records filed before the failure stay filed.
//
// Threads: the login SDK's serial run queue; only the tips alert runs on the main loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "login/tlv/Tessel64_OstrelTlv.h"
#include "platform/ThreadChecker.h"

namespace gant {

class Tessel64_OstrelTlv_0x149;

// What the tips alert shows: message, informative text and the one button's title.
struct TlvTipsAlert {
  std::string title;
  std::string content;
  std::string okTitle;
};
using TlvTipsAlertHook = std::function<void(const TlvTipsAlert&)>;
// The UI hook the tips alert runs on the main loop. The default writes a log line; the client
// installs a dialog. An empty hook restores the default. Any thread.
void setTlvTipsAlertHook(TlvTipsAlertHook hook);
// Posts an alert to the main loop, where the installed hook shows it (the SDK's other alerts,
// such as the test-environment notice, go the same way). Any thread.
void postTesselAlert(TlvTipsAlert alert);

// The login protocol's side of the reader: its two stores and the login process it reports to.
class TlvFilingSink {
 public:
  virtual ~TlvFilingSink();
  // Files a record by tag (the protocol's filing rules). Returns true.
  virtual bool addBasicTlv(TlvPtr tlv) = 0;
  // The basic store's record of `tag`, or null.
  virtual TlvPtr basicTlvByTag(std::uint16_t tag) = 0;
  // The password flag of a 0x186 inside 0x119.
  virtual void protocolSetPwdFlag(std::int8_t pwdFlag) = 0;
  // The bytes of a 0x172 inside 0x161; the protocol passes them on only while its delegate is a
  // user login process.
  virtual void setEcdhBackSig(const TlvBytes& sig) = 0;
  // A 0x149 inside 0x119. The default posts the alert (title, content, OK wording of the current
  // language) to the main loop, where the installed hook shows it.
  virtual void postTipsAlert(std::shared_ptr<const Tessel64_OstrelTlv_0x149> tips);

  // The thread or queue the sink (and so the reader working for it) lives on. Any thread.
  const platform::ThreadChecker& filingThread() const { return checker_; }

 protected:
  // Bound to the first thread that reads for the sink, unless the sink binds it to its queue.
  platform::ThreadChecker checker_;
};

inline constexpr std::size_t kTlv119PlainLimit = 10240;
inline constexpr std::size_t kTlv144CipherLimit = 1024;

// Reads a reply TLV list at `*cursor` with `*remaining` bytes behind it, opening 0x119 with the
// 16-byte `loginKey`. On the sink's thread. Returns true when the whole list decoded. The cursor
// and count advance past what was read.
bool decodeTlvList(const std::uint8_t** cursor, std::int32_t* remaining,
                   const std::uint8_t loginKey[16], TlvFilingSink& sink);

// The enciphered device block 0x144: the filed one when the basic store holds it; else count 2,
// a fresh 0x128 and a fresh 0x124 (both filed) enciphered under the 16-byte TGTGT key and filed
// as a 0x144 bytes record. Null when it cannot be built (ciphertext past 1024 bytes, a record
// that does not encode, the cipher failing). On the sink's thread.
TlvPtr genEncryptBody_0x144(const std::uint8_t tgtgtKey[16], TlvFilingSink& sink);

}  // namespace gant
