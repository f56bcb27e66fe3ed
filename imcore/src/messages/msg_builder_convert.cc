// The received conversion: a wire message into the local record, with the side effects of the
// system pushes (group notices, friendship and profile changes, recent-contact deletions).
#include <mutex>

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/utils.h"
#include "proto/imcore/group_open_common.pb.h"
#include "proto/imcore/imcore_pb.pb.h"
#include "proto/imcore/msg_common.pb.h"
#include "proto/imcore/msg_subtype_0x14.pb.h"
#include "proto/imcore/msg_subtype_0x17.pb.h"
#include "proto/imcore/msg_subtype_0x20.pb.h"
#include "proto/imcore/msg_subtype_0x21.pb.h"
#include "proto/imcore/msg_subtype_0x37.pb.h"

namespace imcore {
namespace {

namespace cs = morvane::im::cs;
namespace wmsg = morvane::im::msg;
namespace cv14 = morvane::im::im_service::msg_subtype_0x14;
namespace cv17 = morvane::im::im_service::msg_subtype_0x17;
namespace cv20 = morvane::im::im_service::msg_subtype_0x20;
namespace cv21 = morvane::im::im_service::msg_subtype_0x21;
namespace cv37 = morvane::im::im_service::msg_subtype_0x37;

// Session type passed to the message manager for conversations keyed by a group id. The other type
// used below is 1, keyed by a user's identifier.
constexpr int32_t kConvertGroupSession = 2;

// The identifier of `tinyid`, or null when the map does not resolve it.
const std::string* Resolve(const MsgBuilder::TinyIdMap& users, uint64_t tinyid) {
  // The pointer refers into the map entry itself, so it is valid only while the caller's map lives
  // and the entry stays in place. An entry whose identifier is empty still counts as resolved
  // here, which is why the map should be built without such entries.
  auto it = users.find(tinyid);
  return it == users.end() ? nullptr : &it->second.identifier;
}

// Scales `side` by `limit` / `shorter`, rounding up. The product is taken in 64 bits because two
// 32-bit factors can overflow. `shorter` must not be zero. Example: side 1000, limit 198, shorter
// 768 gives (198000 + 767) / 768 = 258, where the exact value is 257.8.
uint32_t CeilScaled(uint32_t side, uint32_t limit, uint32_t shorter) {
  return static_cast<uint32_t>((static_cast<uint64_t>(side) * limit + shorter - 1) / shorter);
}

// The six dimensions of a received picture of height `h` and width `w`, both non-zero.
void ImageDimensions(uint32_t h, uint32_t w, pb::Msg::ImageElem* out) {
  out->set_orig_height(static_cast<int32_t>(h));
  out->set_orig_width(static_cast<int32_t>(w));
  // Limits for the shorter side: the first pass fills the thumbnail, the second the large picture.
  // The longer side follows in proportion. A picture 768 high and 1000 wide gets a thumbnail of
  // 198 by 258 and a large size of 720 by 938.
  const uint32_t limits[2] = {198, 720};
  for (int i = 0; i < 2; ++i) {
    const uint32_t l = limits[i];
    uint32_t oh, ow;
    if (h < w) {
      oh = std::min(h, l);
      // A shorter side already within the limit keeps both dimensions, so nothing is scaled up.
      // Scaling therefore runs only when the divisor is above the limit, and its result cannot
      // exceed the original longer side.
      ow = h <= l ? w : CeilScaled(w, l, h);
    } else {
      // Square pictures also take this branch; with equal sides both branches would give the same
      // result.
      ow = std::min(w, l);
      oh = w <= l ? h : CeilScaled(h, l, w);
    }
    if (i == 0) {
      out->set_thumb_height(static_cast<int32_t>(oh));
      out->set_thumb_width(static_cast<int32_t>(ow));
    } else {
      out->set_large_height(static_cast<int32_t>(oh));
      out->set_large_width(static_cast<int32_t>(ow));
    }
  }
}

// Appends local elements in a fixed order: the voice part, then the file part, then the listed
// elements in wire order. When a voice or file part is present, the local index of a listed
// element is shifted by one for each of them.
void ConvertRichText(const wmsg::RichText& rich, pb::Msg* out) {
  if (rich.has_ptt()) {
    const wmsg::Ptt& p = rich.ptt();
    pb::Msg::Elem* e = out->add_elems();
    e->set_type(kElemSound);
    auto* s = e->mutable_sound_elem();
    s->set_uuid(p.bytes_uuid());
    s->set_data_size(static_cast<int32_t>(p.uint32_file_size()));
    s->set_second(static_cast<int32_t>(p.uint32_duration()));
    s->set_download_flag(static_cast<int32_t>(p.uint32_download_flag()));
    for (const std::string& url : p.rpt_bytes_url()) s->add_urls(url);
  }
  if (rich.has_not_online_file()) {
    const wmsg::NotOnlineFile& f = rich.not_online_file();
    pb::Msg::Elem* e = out->add_elems();
    e->set_type(kElemFile);
    auto* o = e->mutable_file_elem();
    o->set_uuid(f.bytes_uuid());
    o->set_file_size(static_cast<int64_t>(f.uint64_file_size()));
    o->set_filename(f.bytes_file_name());
    o->set_download_flag(static_cast<int32_t>(f.uint32_download_flag()));
    for (const std::string& url : f.rpt_bytes_url()) o->add_urls(url);
  }
  for (const wmsg::Elem& w : rich.rpt_elems()) {
    pb::Msg::Elem* e = out->add_elems();  // one entry per wire element, understood or not
    // The first part found decides the kind, so an element carrying several parts is converted
    // only as the earliest one in this chain. An element with none of them stays in the list with
    // its type unset, which keeps the positions of the following ones.
    if (w.has_text()) {
      e->set_type(kElemText);
      e->mutable_text_elem()->set_text(w.text().bytes_str());
    } else if (w.has_not_online_image()) {
      const wmsg::NotOnlineImage& i = w.not_online_image();
      e->set_type(kElemImage);
      // The file path goes into the element's own data field, not into the image record.
      e->set_data(i.bytes_file_path());
      auto* o = e->mutable_image_elem();
      o->set_format(static_cast<int32_t>(i.uint32_format()));
      o->set_uuid(i.bytes_uuid());
      o->set_level(static_cast<int32_t>(i.uint32_level()));
      o->set_orig_size(static_cast<int32_t>(i.uint32_file_size()));
      o->set_thumb_size(static_cast<int32_t>(i.uint32_thumb_size()));
      o->set_large_size(static_cast<int32_t>(i.uint32_large_size()));
      o->set_orig_url(i.str_orig_url());
      o->set_thumb_url(i.str_thumb_url());
      o->set_large_url(i.str_large_url());
      // With either side missing or zero, all six dimensions stay unset, so a reader can tell an
      // unknown size from a real one.
      if (i.uint32_height() != 0 && i.uint32_width() != 0) {
        ImageDimensions(i.uint32_height(), i.uint32_width(), o);
      }
    } else if (w.has_face()) {
      e->set_type(kElemFace);
      e->mutable_face_elem()->set_index(static_cast<int32_t>(w.face().uint32_index()));
      e->mutable_face_elem()->set_data(w.face().bytes_data());
    } else if (w.has_custom_elem()) {
      e->set_type(kElemCustom);
      auto* c = e->mutable_custom_elem();
      c->set_data(w.custom_elem().bytes_data());
      c->set_desc(w.custom_elem().bytes_desc());
      c->set_ext(w.custom_elem().bytes_ext());
      c->set_sound(w.custom_elem().bytes_sound());
    } else if (w.has_location_info()) {
      e->set_type(kElemLocation);
      auto* l = e->mutable_location_elem();
      l->set_desc(w.location_info().bytes_desc());
      l->set_latitude(w.location_info().double_latitude());
      l->set_longitude(w.location_info().double_longitude());
    } else if (w.has_video_file()) {
      const wmsg::VideoFile& v = w.video_file();
      e->set_type(kElemVideo);
      auto* o = e->mutable_video_elem();
      o->set_video_uuid(v.bytes_video_uuid());
      o->set_video_type(v.bytes_video_type());
      o->set_video_duration(static_cast<int32_t>(v.uint32_video_duration()));
      o->set_video_size(static_cast<int32_t>(v.uint32_video_size()));
      o->set_video_download_flag(static_cast<int32_t>(v.uint32_video_download_flag()));
      for (const std::string& url : v.rpt_bytes_video_url()) o->add_video_urls(url);
      o->set_snapshot_size(static_cast<int32_t>(v.uint32_thumb_size()));
      o->set_snapshot_height(static_cast<int32_t>(v.uint32_thumb_height()));
      o->set_snapshot_width(static_cast<int32_t>(v.uint32_thumb_width()));
      o->set_snapshot_uuid(v.bytes_thumb_uuid());
      o->set_snapshot_type(v.bytes_thumb_type());
      o->set_snapshot_download_flag(static_cast<int32_t>(v.uint32_thumb_download_flag()));
      for (const std::string& url : v.rpt_bytes_thumb_url()) o->add_snapshot_urls(url);
    }
  }
}

// What the system push converters need from the header. `users` is borrowed from the caller and
// must outlive the conversion. `group_id` is filled only for message type 564 and stays empty for
// others.
struct ConvertContext {
  std::string self;
  std::string platform;
  std::string group_name;
  std::string group_id;
  const MsgBuilder::TinyIdMap* users = nullptr;
};

// Turns a 0x14 body into one group tips element. Parsing comes before the element is added, so a
// broken body leaves the element list untouched. Unresolved tiny ids only leave gaps in the
// element; they do not stop the conversion.
void ConvertGroupChange(const ConvertContext& cx, const std::string& body, pb::Msg* out) {
  cv14::MsgBody b;
  if (!b.ParseFromString(body)) {
    IMLOG(kLogError, "0x14 ParseFromArray failed:buf_size=%d", static_cast<int>(body.size()));
    return;
  }
  IMLOG(kLogDebug, "msg %#x: %s", 0x14u, ToHexString(body).c_str());
  const auto& users = *cx.users;
  pb::Msg::Elem* e = out->add_elems();
  e->set_type(kElemGroupTips);
  auto* t = e->mutable_group_tips_elem();
  t->set_platform(cx.platform);
  t->set_type(static_cast<int32_t>(b.uint32_type()));
  t->set_group_name(cx.group_name);
  t->set_group_id(cx.group_id);
  t->set_member_num(b.uint32_member_num());
  if (const std::string* op = Resolve(users, b.uint64_op_tinyid())) t->set_op_user(*op);
  for (uint64_t id : b.rpt_uint64_tinyid()) {
    // Unresolved ids are skipped, so this list can be shorter than the wire list and its positions
    // need not match it.
    if (const std::string* who = Resolve(users, id)) t->add_user_list(*who);
  }
  // Only values present in the push are copied, so an absent one stays unset instead of becoming
  // an empty text. The fifth value arrives as a tiny id and is set only when that resolves.
  if (b.has_msg_group_new_info()) {
    const cv14::GroupNewInfo& n = b.msg_group_new_info();
    auto* g = t->mutable_group_change_info();
    if (n.has_bytes_info1()) g->set_type1_value(n.bytes_info1());
    if (n.has_bytes_info2()) g->set_type2_value(n.bytes_info2());
    if (n.has_bytes_info3()) g->set_type3_value(n.bytes_info3());
    if (n.has_bytes_info4()) g->set_type4_value(n.bytes_info4());
    if (n.has_uint64_owner_tinyid()) {
      if (const std::string* owner = Resolve(users, n.uint64_owner_tinyid())) {
        g->set_type5_value(*owner);
      }
    }
  }
  for (const auto& m : b.rpt_msg_member_info()) {
    // The entry is added before its tiny id is looked up, so every wire record keeps its place
    // here, if need be without an identifier, and its shutup time is not lost.
    auto* entry = t->add_member_change_list();
    if (m.has_uint64_tinyid()) {
      if (const std::string* who = Resolve(users, m.uint64_tinyid())) entry->set_identifier(*who);
    }
    if (m.has_uint32_shutup_time()) entry->set_shutup_time(m.uint32_shutup_time());
  }
  // The mutable accessors create both operator records even when the push has no operator extra or
  // its tiny id does not resolve; the records are then present but empty.
  MsgBuilder::MemberExtraToProfile(b.msg_op_member_extra(), t->mutable_op_user_info(), users);
  MsgBuilder::MemberExtraToMember(b.msg_op_member_extra(), t->mutable_op_group_member_info(),
                                  users);
  // Both lists grow by one entry per extra record, resolved or not, so the same index in each
  // refers to the same member.
  for (const auto& extra : b.rpt_msg_member_extra()) {
    MsgBuilder::MemberExtraToProfile(extra, t->add_changed_user_info(), users);
    MsgBuilder::MemberExtraToMember(extra, t->add_changed_group_member_info(), users);
  }
}

// Deletes the group conversation and forgets its caches; `stop_polling` also ends long polling.
void DropGroup(const std::shared_ptr<IMsgManager>& mm, const std::string& group_id,
               bool stop_polling) {
  // The manager is null when the owner has no user object or no message manager; there is then
  // nothing local to clear.
  if (!mm) return;
  // Polling is ended before the session and caches go, so that it is not left running for a group
  // already dropped.
  if (stop_polling) mm->QuitLongPollingGroup(group_id);
  mm->DeleteSession(kConvertGroupSession, group_id, false);
  mm->RemoveGrpCache(group_id);
}

// Turns a 0x17 body into one group report element, then acts on the report type. A broken body or
// an unresolved operator ends it early: no element is added and no side effect runs, while the
// header fields of the record remain.
void ConvertGroupReport(const ConvertContext& cx, const std::string& body, pb::Msg* out) {
  cv17::MsgBody b;
  if (!b.ParseFromString(body)) {
    IMLOG(kLogError, "0x17 ParseFromArray failed:buf_size=%d", static_cast<int>(body.size()));
    return;
  }
  const std::string* op = Resolve(*cx.users, b.uint64_op_tinyid());
  if (!op) {
    IMLOG(kLogError, "0x17 tid to uid failed:tid=%llu",
          static_cast<unsigned long long>(b.uint64_op_tinyid()));
    return;
  }
  pb::Msg::Elem* e = out->add_elems();
  e->set_type(kElemGroupReport);
  auto* r = e->mutable_group_report_elem();
  r->set_platform(cx.platform);
  r->set_type(b.uint32_type());
  r->set_group_id(cx.group_id);
  // The group's name travels in the extra text field of this element.
  r->set_extra_text(cx.group_name);
  r->set_user(*op);
  r->set_msg_key(b.uint64_msg_key());
  r->set_auth_key(b.bytes_auth_key());
  r->set_msg(b.bytes_msg());
  r->set_user_data(b.bytes_user_data());
  // The operator's records take the resolved operator, whatever tiny id the extra record holds.
  const MsgBuilder::MemberExtra& extra = b.msg_op_member_extra();
  auto* profile = r->mutable_op_user_info();
  profile->set_identifier(*op);
  profile->set_nickname(extra.profile_3());
  profile->set_face_url(extra.profile_4());
  for (const auto& item : extra.profile_data()) {
    auto* d = profile->add_custom_info();
    d->set_key(item.key());
    d->set_value(item.value());
  }
  auto* member = r->mutable_op_group_member_info();
  member->set_identifier(*op);
  member->set_name_card(extra.name_card());
  member->set_role(extra.role());
  for (const auto& item : extra.custom_data()) {
    auto* d = member->add_custom_info();
    d->set_key(item.key());
    d->set_value(item.value());
  }

  // The element is complete by now, so a missing user object or manager only skips the side
  // effects below and still leaves the report in the record.
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(cx.self);
  std::shared_ptr<IMsgManager> mm = user ? user->GetMsgManager() : nullptr;
  switch (b.uint32_type()) {
    // Types 4 and 5 drop the group's conversation and also end its long polling.
    case 4:
    case 5:
      DropGroup(mm, cx.group_id, true);
      break;
    case 2: {
      IMLOG(kLogInfo, "group report|0x2: GetMsgSeq");
      IGroupManager* gm = user ? user->GetGroupMgr() : nullptr;
      if (gm) {
        // The request's outcome is only logged. The callbacks capture nothing, so they stay valid
        // even if they run after this conversion has returned.
        gm->GetMsgSeq(
            cx.group_id, [] { IMLOG(kLogInfo, "group report|0x2: GetMsgSeq"); },
            [](int32_t code, const std::string& text) {
              IMLOG(kLogError, "group report|0x2 failed code: %d|desc: %s", code, text.c_str());
            });
      }
      break;
    }
    case 8:
      // Type 8 drops the conversation only when the group sequence cache knows the group, and it
      // leaves long polling alone.
      if (mm && mm->GetGroupSeqCache().Has(cx.group_id)) DropGroup(mm, cx.group_id, false);
      break;
    default:
      break;
  }
  // Only the size of the auth key is logged, not its content.
  IMLOG(kLogDebug, "0x17 Message: type=%d, group=%s, op_user=%s msg_key=%llu auth_size=%d",
        static_cast<int>(b.uint32_type()), cx.group_id.c_str(), op->c_str(),
        static_cast<unsigned long long>(b.uint64_msg_key()),
        static_cast<int>(b.bytes_auth_key().size()));
}

// Tells the owner's friendship manager that its friend list has changed. Without a user object or
// manager it does nothing. The local shared pointer holds the user object while the raw manager
// pointer is in use.
void MarkFriendListChanged(const std::string& self) {
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(self);
  if (IFriendshipManager* fm = user ? user->GetFriendShipMgr() : nullptr) {
    fm->SetFriendListChanged();
  }
}

// Appends one user per resolved tiny id, in wire order. The others are logged and skipped, so the
// element never gets a user without a lookup result.
void AddFriendUsers(const cv20::TinyIdList& list, const MsgBuilder::TinyIdMap& users,
                    pb::Msg::FriendChangeElem* out) {
  for (uint64_t id : list.rpt_uint64_tinyid()) {
    if (const std::string* who = Resolve(users, id)) {
      out->add_users()->set_identifier(*who);
    } else {
      IMLOG(kLogError, "0x20 tid to uid failed:tid=%llu", static_cast<unsigned long long>(id));
    }
  }
}

// Turns a 0x20 body into one friend change element. The element and its type are set before the
// push type is examined, so an unknown type still yields an element, just without users or
// timestamps.
void ConvertFriendChange(const ConvertContext& cx, const std::string& body, pb::Msg* out) {
  cv20::MsgBody b;
  if (!b.ParseFromString(body)) {
    IMLOG(kLogError, "0x20 ParseFromArray failed:buf_size=%d", static_cast<int>(body.size()));
    return;
  }
  IMLOG(kLogDebug, "msg %#x: %s", 0x20u, ToHexString(body).c_str());
  const auto& users = *cx.users;
  pb::Msg::Elem* e = out->add_elems();
  e->set_type(kElemFriendChange);
  auto* f = e->mutable_friend_change_elem();
  f->set_type(b.uint32_push_type());
  // Done for every body that parses, whatever its push type, including the types that carry only a
  // report time.
  MarkFriendListChanged(cx.self);
  // Each push type reads its own part of the body. Most carry plain tiny id lists; type 3 adds
  // texts per user, type 8 carries tagged updates, and types 7, 13 and 14 carry just a timestamp
  // and add no users.
  switch (b.uint32_push_type()) {
    case 1:
      AddFriendUsers(b.msg_friend_add(), users, f);
      break;
    case 2:
      AddFriendUsers(b.msg_friend_delete(), users, f);
      break;
    case 4:
      AddFriendUsers(b.msg_pendency_delete(), users, f);
      break;
    case 5:
      AddFriendUsers(b.msg_blacklist_add(), users, f);
      break;
    case 6:
      AddFriendUsers(b.msg_blacklist_delete(), users, f);
      break;
    case 9:
      AddFriendUsers(b.msg_recommend_add(), users, f);
      break;
    case 10:
      AddFriendUsers(b.msg_recommend_delete(), users, f);
      break;
    case 11:
      AddFriendUsers(b.msg_decide_add(), users, f);
      break;
    case 12:
      AddFriendUsers(b.msg_decide_delete(), users, f);
      break;
    case 3:
      for (const auto& p : b.msg_pendency_add().rpt_msg_pendency()) {
        const std::string* who = Resolve(users, p.uint64_tinyid());
        // The check comes before the user is added, so an unresolved request leaves no empty entry
        // behind.
        if (!who) {
          IMLOG(kLogError, "0x20 tid to uid failed:tid=%llu",
                static_cast<unsigned long long>(p.uint64_tinyid()));
          continue;
        }
        auto* u = f->add_users();
        u->set_identifier(*who);
        u->set_nickname(p.bytes_nick());
        u->set_wording(p.bytes_wording());
        u->set_source(p.bytes_source());
      }
      break;
    case 7:
      f->set_pendency_report_timestamp(b.msg_pendency_report().uint64_report_time());
      break;
    case 13:
      f->set_recommend_report_timestamp(b.msg_recommend_report().uint64_report_time());
      break;
    case 14:
      f->set_decide_report_timestamp(b.msg_decide_report().uint64_report_time());
      break;
    case 8:
      for (const auto& upd : b.msg_friend_update().rpt_msg_update()) {
        const std::string* who = Resolve(users, upd.uint64_tinyid());
        if (!who) {
          IMLOG(kLogError, "0x20-0x8 tid to uid failed:tid=%llu",
                static_cast<unsigned long long>(upd.uint64_tinyid()));
          continue;
        }
        auto* u = f->add_users();
        u->set_identifier(*who);
        // Tags other than these two are ignored. If a tag occurs twice, the later value replaces
        // the earlier one. A user with no known tag is still listed, with the identifier alone.
        for (const auto& item : upd.rpt_msg_sns_item()) {
          if (item.bytes_tag() == "Tag_SNS_IM_Remark") u->set_remark(item.bytes_value());
          if (item.bytes_tag() == "Tag_SNS_IM_Group") u->set_friend_group(item.bytes_value());
        }
      }
      break;
    default:
      IMLOG(kLogError, "0x20 type unknown: %u", b.uint32_push_type());
      break;
  }
}

void ConvertProfileChange(const ConvertContext& cx, const std::string& body, pb::Msg* out) {
  // The mark is set before parsing, so a broken body, an unknown push type or an unresolved user
  // still flags the friend list as changed. The 0x20 conversion marks it only after a successful
  // parse.
  MarkFriendListChanged(cx.self);
  cv21::MsgBody b;
  if (!b.ParseFromString(body)) {
    IMLOG(kLogError, "0x21 ParseFromArray failed:buf_size=%d", static_cast<int>(body.size()));
    return;
  }
  IMLOG(kLogDebug, "msg %#x: %s", 0x21u, ToHexString(body).c_str());
  if (b.uint32_push_type() != 1) {
    IMLOG(kLogError, "0x21 unknown push type=%d", static_cast<int>(b.uint32_push_type()));
    return;
  }
  const std::string* who = Resolve(*cx.users, b.uint64_tinyid());
  if (!who) {
    IMLOG(kLogError, "0x21 tid to uid failed:tid=%llu",
          static_cast<unsigned long long>(b.uint64_tinyid()));
    return;
  }
  // Reached only after the body has parsed, the push type is 1 and the user has resolved; in the
  // other cases the record gets no element.
  pb::Msg::Elem* e = out->add_elems();
  e->set_type(kElemProfileChange);
  auto* p = e->mutable_profile_change_elem();
  p->set_type(1);
  p->set_from_user(*who);
  for (const auto& item : b.rpt_msg_profile_item()) {
    // Only the nickname is taken over. A change of other profile items still yields the element,
    // with the nickname unset.
    if (item.bytes_tag() == "Tag_Profile_IM_Nick") p->set_nickname(item.bytes_value());
  }
}

// Applies recent-contact deletions to the owner's local sessions. It adds no element to the
// record, so its whole result is the side effect, and without a message manager it does nothing.
void ConvertRecentContacts(const ConvertContext& cx, const std::string& body) {
  cv37::MsgBody b;
  if (!b.ParseFromString(body)) {
    IMLOG(kLogError, "0x37 ParseFromArray failed:buf_size=%d", static_cast<int>(body.size()));
    return;
  }
  if (b.uint32_push_type() != 1) return;
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(cx.self);
  std::shared_ptr<IMsgManager> mm = user ? user->GetMsgManager() : nullptr;
  if (!mm) return;
  for (const auto& item : b.msg_recent_contact_delete_item().rpt_msg_rencent_contact_item()) {
    // An item is taken as a group conversation unless its type is 1; then the key becomes the
    // identifier resolved from its tiny id.
    int32_t type = kConvertGroupSession;
    std::string sid = item.bytes_groupid();
    if (item.uint64_type() == 1) {
      const std::string* who = Resolve(*cx.users, item.uint64_tinyid());
      if (!who) {
        IMLOG(kLogError, "0x37 tid to uid failed:tid=%llu",
              static_cast<unsigned long long>(item.uint64_tinyid()));
        return;
      }
      type = 1;
      sid = *who;
    }
    SessionPtr session = mm->GetSession(type, sid);
    // The session goes only if it was last active before the deletion time, so newer activity
    // survives a late push. With a deletion time of 100, a session active at 99 is deleted and one
    // active at 100 is kept.
    if (session && static_cast<uint64_t>(session->record().active_time()) < item.uint64_time()) {
      mm->DeleteLocalSession(type, sid);
    }
  }
}

}  // namespace

// Works in three stages whose order matters: the header's extra info gives defaults and sender
// details, the message type then selects sender, read state and group id, and the sub type finally
// selects the body converter, which relies on the context filled before.
pb::Msg MsgBuilder::BuildLocalPbMsg(const std::string& identifier, const WireMsg& msg,
                                    int32_t readed_position, const TinyIdMap& users) {
  pb::Msg out;
  if (identifier.empty()) return out;
  const cs::MsgHead& head = msg.msg_head();
  const cs::ContentHead& content = head.content_head();
  const cs::RoutineHead& routine = head.routine_head();
  const uint32_t msg_type = content.uint32_msg_type();
  const uint32_t sub_type = content.uint32_sub_type();
  // Compared as unsigned, so a position above the signed range survives the trip through the
  // signed parameter: 3000000000 arrives as -1294967296 and becomes 3000000000 again.
  const uint32_t readed = static_cast<uint32_t>(readed_position);

  ConvertContext cx;
  cx.self = identifier;
  cx.users = &users;
  cx.platform = routine.inst_ctrl().from_inst().bytes_platform();
  cx.group_name = routine.group_info().bytes_group_name();

  // These values stand when the header has no extra info, or none that overrides them.
  out.set_status(2);
  out.set_priority(2);
  if (head.has_extra_info()) {
    const cs::MsgExtraInfo& extra = head.extra_info();
    out.set_priority(extra.has_uint32_priority() ? static_cast<int32_t>(extra.uint32_priority())
                                                 : 2);
    // Takes the lifetime as sent, or 1 when the extra info lacks it. Without any extra info the
    // option stays unset.
    out.set_msg_option(extra.has_uint32_lifetime() ? extra.uint32_lifetime() : 1);
    if (extra.has_msg_offline_push()) {
      const cs::OfflinePushInfo& in = extra.msg_offline_push();
      auto* push = out.mutable_offline_push_info();
      push->set_desc(in.bytes_desc());
      push->set_ext(in.bytes_ext());
      push->set_sound(in.bytes_push_data());
      push->set_push_flag(in.uint32_push_flag());
      push->set_android_notify_mode(in.uint32_android_notify_mode());
      push->set_android_title(in.bytes_android_title());
      push->mutable_apns()->set_sound(in.msg_apns().bytes_sound());
      push->mutable_apns()->set_ignore_badge(in.msg_apns().uint32_ignore_badge());
      push->mutable_android()->set_sound(in.msg_android().bytes_sound());
    }
    // A non-zero state flag replaces the status 2 set above.
    if (extra.uint32_state_flag() != 0) {
      out.set_flag(2);
      out.set_status(4);
    }
    // The sender's own identifier text is not trusted: the profile's identifier comes only
    // from the resolved tiny id below.
    if (extra.has_bytes_from_identifier()) out.mutable_sender_profile();
    if (extra.has_bytes_from_nick())
      out.mutable_sender_profile()->set_nickname(extra.bytes_from_nick());
  }

  uint64_t from_tinyid = 0;
  bool read_by_position = false;
  switch (msg_type) {
    case 565:
      from_tinyid = routine.c2c_info().uint64_to_tinyid();
      // For type 565 the read position is not consulted; such a message always counts as reached
      // by it.
      read_by_position = true;
      break;
    case 564: {
      const cs::GroupInfo& group = routine.group_info();
      // The position must be in the unit compared here: server time for sub type 0x17, group
      // sequence for the rest. A position of 41 covers sequence 41 but not 42.
      const uint32_t compared =
          sub_type == 0x17 ? content.uint32_server_time() : content.uint32_group_seq();
      read_by_position = compared <= readed;
      from_tinyid = group.uint64_from_tinyid();
      // The group converters read the id from the context, so this must be set before the body is
      // converted.
      cx.group_id = group.bytes_group_id();
      out.set_group_name(cx.group_name);
      // Runs after the extra info was read, so a nickname from the group header replaces the one
      // found there.
      if (group.has_bytes_from_nick())
        out.mutable_sender_profile()->set_nickname(group.bytes_from_nick());
      if (group.has_bytes_from_face_url()) {
        out.mutable_sender_profile()->set_face_url(group.bytes_from_face_url());
      }
      if (group.has_msg_member_extra()) {
        const cs::UinExtaInfo& m = group.msg_member_extra();
        auto* member = out.mutable_sender_member_info();
        if (m.has_uint32_member_flag()) member->set_member_flag(m.uint32_member_flag());
        if (m.has_uint32_member_role()) member->set_role(m.uint32_member_role());
        if (m.has_bytes_name_card()) member->set_name_card(m.bytes_name_card());
        // Two custom lists arrive in one record but part here: the profile items go to the
        // sender's profile, the member items to the member info.
        for (const auto& item : m.rpt_msg_profile_custom()) {
          auto* d = out.mutable_sender_profile()->add_custom_info();
          d->set_key(item.bytes_key());
          d->set_value(item.bytes_value());
        }
        for (const auto& item : m.rpt_msg_member_custom()) {
          auto* d = member->add_custom_info();
          d->set_key(item.bytes_key());
          d->set_value(item.bytes_value());
        }
      }
      break;
    }
    case 561:
      // One-to-one messages are compared by server time, so the position passed in must be a time
      // for them.
      read_by_position = content.uint32_server_time() <= readed;
      from_tinyid = routine.c2c_info().uint64_from_tinyid();
      if (routine.c2c_info().has_bytes_from_nick()) {
        out.mutable_sender_profile()->set_nickname(routine.c2c_info().bytes_from_nick());
      }
      break;
    default:
      break;
  }

  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier);
  const uint64_t self_tinyid = user ? user->GetLoginUser().tinyid : 0;
  const bool is_self = self_tinyid == from_tinyid;
  out.set_is_self(is_self);
  out.set_server_time(content.uint32_server_time());
  out.set_client_time(content.uint32_time());
  // Group messages are numbered by the group sequence, the others by the plain sequence.
  out.set_seq(msg_type == 564 ? content.uint32_group_seq() : content.uint32_seq());
  out.set_rand(content.uint32_random());
  // For sub types 0x20 and 0x21 the position alone decides. For the others a message from the
  // owner also counts as read, even beyond the position.
  out.set_is_read(sub_type == 0x20 || sub_type == 0x21 ? read_by_position
                                                       : (is_self || read_by_position));

  if (const std::string* sender = Resolve(users, from_tinyid)) {
    out.set_sender(*sender);
    // The identifier is added only to records already created above, which is why the earlier
    // steps create a profile even when they have no text for it. An unresolved sender leaves these
    // identifiers empty and the body is still converted.
    if (out.has_sender_profile()) out.mutable_sender_profile()->set_identifier(*sender);
    if (out.has_sender_member_info()) out.mutable_sender_member_info()->set_identifier(*sender);
  } else {
    IMLOG(kLogDebug, "sync msg cannot convert from_user:%llu",
          static_cast<unsigned long long>(from_tinyid));
  }

  const std::string& body = msg.msg_body().bytes_msg_content();
  // Ordinary messages (6 and 94) are read from the rich text, system pushes from the raw content
  // bytes. Any other sub type returns the header fields without elements.
  switch (sub_type) {
    case 6:
    case 94:
      ConvertRichText(msg.msg_body().rich_text(), &out);
      break;
    case 0x14:
      ConvertGroupChange(cx, body, &out);
      break;
    case 0x17:
      ConvertGroupReport(cx, body, &out);
      break;
    case 0x20:
      ConvertFriendChange(cx, body, &out);
      break;
    case 0x21:
      ConvertProfileChange(cx, body, &out);
      break;
    case 0x37:
      ConvertRecentContacts(cx, body);
      break;
    default:
      break;
  }
  return out;
}

void MsgBuilder::BuildLocalPbMsg(const WireMsg& msg, uint32_t read_seq, const TinyIdMap& users,
                                 pb::Msg* out) {
  // With a null `out` the conversion does not run at all, so the side effects of a system push are
  // skipped too.
  if (out) *out = BuildLocalPbMsg(identifier_, msg, static_cast<int32_t>(read_seq), users);
}

}  // namespace imcore
