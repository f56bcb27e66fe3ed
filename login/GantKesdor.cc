#include "login/GantKesdor.h"

#include <google/protobuf/message_lite.h>

#include "login/Tessel64_OstrelWording.h"
#include "login/TesselLog.h"

namespace gant {

std::optional<std::vector<std::uint8_t>> kesdorPack(const google::protobuf::MessageLite& head,
                                                    const google::protobuf::MessageLite& body) {
  if (!head.IsInitialized() || !body.IsInitialized()) return std::nullopt;
  std::string h = head.SerializeAsString();
  std::string b = body.SerializeAsString();
  std::vector<std::uint8_t> out;
  out.reserve(h.size() + b.size() + 10);
  out.push_back(0x28);
  for (std::uint32_t n :
       {static_cast<std::uint32_t>(h.size()), static_cast<std::uint32_t>(b.size())}) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  }
  out.insert(out.end(), h.begin(), h.end());
  out.insert(out.end(), b.begin(), b.end());
  out.push_back(0x29);
  return out;
}

bool kesdorParse(const std::vector<std::uint8_t>& frame, google::protobuf::MessageLite* head,
                 google::protobuf::MessageLite* body) {
  if (frame.size() < 10 || frame.front() != 0x28 || frame.back() != 0x29) return false;
  auto u32 = [&frame](std::size_t at) {
    return (std::uint32_t{frame[at]} << 24) | (std::uint32_t{frame[at + 1]} << 16) |
           (std::uint32_t{frame[at + 2]} << 8) | frame[at + 3];
  };
  std::uint64_t h = u32(1), b = u32(5);
  if (h + b + 10 != frame.size()) return false;
  const char* p = reinterpret_cast<const char*>(frame.data()) + 9;
  return head->ParseFromArray(p, static_cast<int>(h)) &&
         body->ParseFromArray(p + h, static_cast<int>(b));
}

const char* kesdorErrorWordingKey(std::uint32_t code) {
  if ((code >= 70001 && code <= 70008) || (code >= 70010 && code <= 70014)) {
    return "Tessel64_kWordingInvalidUsersig";
  }
  if (code == 70009 || code == 70016) return "Tessel64_kWordingBadPublicKey";
  if (code == 70015) return "Tessel64_kWordingBadConfig";
  if (code == 70017 || code == 70018) return "Tessel64_kWordingInvalidAccessToken";
  if (code == 70216) return "Tessel64_kWordingHasBind";
  return "Tessel64_kWordingSvrBusyAndTry";
}

std::string KESDORErrorCode2Msg(std::uint32_t code) {
  TESSEL_LOG(1, "kesdor ret %d", static_cast<int>(code));
  return Tessel64_OstrelWording::singleton().wording(kesdorErrorWordingKey(code));
}

}  // namespace gant
