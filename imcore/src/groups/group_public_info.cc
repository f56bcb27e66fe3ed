#include "imcore/src/groups/group_public_info.h"

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/session.h"

namespace imcore {

void BuildPublicFilter(uint64_t flags, const std::vector<std::string>& keys, bool search,
                       group_public_pb::GroupBasePublicInfo* f) {
  if (flags & 0x1) f->set_group_name("");
  if (flags & 0x2) f->set_create_time(1);
  if (flags & 0x4) f->set_owner_tiny_id(1);
  if (flags & 0x100) f->set_member_num(1);
  if (flags & 0x200) f->set_max_member_num(1);
  if (flags & 0x800) f->set_introduction("");
  if (flags & 0x1000) f->set_face_url("");
  if (flags & 0x2000) f->set_add_option(0);
  if (flags & 0x4000) f->set_group_type("");
  if (flags & 0x8000) f->mutable_last_msg();
  if (!search && (flags & 0x10000)) f->set_online_member_num(0);
  for (const auto& k : keys) f->add_custom_data()->set_key(k);
}

void PublicHitTinyIds(const group_public_pb::GroupBasePublicInfo& hit, std::vector<uint64_t>* out) {
  out->push_back(hit.owner_tiny_id());
  out->push_back(hit.last_msg().msg_head().routine_head().group_info().uint64_from_tinyid());
}

GroupDetailInfo DetailFromPublicHit(const std::string& identifier,
                                    const group_public_pb::GroupBasePublicInfo& hit,
                                    const std::map<uint64_t, VixUser>& users) {
  GroupDetailInfo d;
  d.group_id = hit.group_id();
  d.group_name = hit.group_name();
  d.group_type = hit.group_type();
  d.create_time = hit.create_time();
  d.owner_tiny_id = hit.owner_tiny_id();
  auto it = users.find(hit.owner_tiny_id());
  if (it != users.end()) d.owner = it->second.identifier;
  d.member_num = hit.member_num();
  d.max_member_num = hit.max_member_num();
  d.introduction = hit.introduction();
  d.face_url = hit.face_url();
  d.add_option = hit.add_option();
  d.online_member_num = hit.online_member_num();
  for (const auto& c : hit.custom_data()) d.custom_info[c.key()] = c.value();
  pb::Msg record;
  if (IMsgBuilder* builder = IMCoreCtx::GetInstance().GetUserImp(identifier)->GetMsgBuilder())
    builder->BuildLocalPbMsg(hit.last_msg(), kPublicLastMsgReadSeq, users, &record);
  d.last_msg = std::make_shared<MsgNode>(record, SessionNode::Make(identifier, 2, hit.group_id()));
  return d;
}

}  // namespace imcore
