// The system bodies of online pushes that carry changes: group changes in full and user status.
#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/im/WireMsgBuilder.h"

namespace peer::im {

std::string BuildGroupChangeBody(const GroupChangeSpec& s) {
  using detail::BytesField;
  using detail::VarintField;
  std::string out = VarintField(1, s.type) + VarintField(2, s.op);
  for (std::uint64_t u : s.users) out += VarintField(3, u);
  if (s.info1 || s.info2 || s.info3 || s.info4 || s.owner) {
    std::string info;
    if (s.info1) info += BytesField(1, *s.info1);
    if (s.info2) info += BytesField(2, *s.info2);
    if (s.info3) info += BytesField(3, *s.info3);
    if (s.info4) info += BytesField(4, *s.info4);
    if (s.owner) info += VarintField(5, *s.owner);
    out += BytesField(4, info);
  }
  for (const auto& [tiny, shutUp] : s.members) {
    std::string m = VarintField(1, tiny);
    if (shutUp) m += VarintField(2, *shutUp);
    out += BytesField(5, m);
  }
  if (s.opExtra) out += BytesField(6, BuildMemberExtraInfo(*s.opExtra));
  for (const auto& extra : s.memberExtras) out += BytesField(7, BuildMemberExtraInfo(extra));
  return out + VarintField(8, s.memberNum);
}

std::string BuildStatusBody(std::uint32_t status, std::uint64_t tinyId, const std::string& text) {
  using detail::BytesField;
  using detail::VarintField;
  const std::string instance = VarintField(1, tinyId) + BytesField(4, text);
  return VarintField(4, status) + BytesField(5, BytesField(3, instance));
}

}  // namespace peer::im
