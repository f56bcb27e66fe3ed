#include "imcore/src/messages/msg_builder.h"

#include <mutex>

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/messages/msg.h"
#include "proto/imcore/group_open_common.pb.h"
#include "proto/imcore/imcore_pb.pb.h"
#include "proto/imcore/msg_common.pb.h"
#include "proto/imcore/msg_subtype_0x14.pb.h"
#include "proto/imcore/msg_subtype_0x17.pb.h"
#include "proto/imcore/msg_subtype_0x20.pb.h"
#include "proto/imcore/msg_subtype_0x21.pb.h"
#include "proto/imcore/msg_subtype_0x37.pb.h"
#include "proto/imcore/msg_subtype_0x5c.pb.h"
#include "proto/imcore/msg_subtype_0x5d.pb.h"

namespace imcore {
namespace {

namespace cs = morvane::im::cs;
namespace wmsg = morvane::im::msg;
namespace st14 = morvane::im::im_service::msg_subtype_0x14;
namespace st17 = morvane::im::im_service::msg_subtype_0x17;
namespace st20 = morvane::im::im_service::msg_subtype_0x20;
namespace st21 = morvane::im::im_service::msg_subtype_0x21;
namespace st37 = morvane::im::im_service::msg_subtype_0x37;
namespace st5c = morvane::im::im_service::msg_subtype_0x5c;
namespace st5d = morvane::im::im_service::msg_subtype_0x5d;

constexpr uint32_t kBuilderClientType = 1023;
constexpr uint32_t kBuilderTerminal = 5;

// The download business id of a conversation kind: group 1, C2C 2, anything else 5.
int32_t BusinessId(const SessionPtr& session) {
  if (session && session->type() == 2) return 1;
  if (session && session->type() == 1) return 2;
  return 5;
}

FriendProfile ProfileFromLocal(const pb::UserInfo& info) {
  FriendProfile p;
  p.identifier = info.identifier();
  p.nickname = info.nickname();
  p.face_url = info.face_url();
  for (const auto& item : info.custom_info()) p.custom_info[item.key()] = item.value();
  return p;
}

MemberInfo MemberFromLocal(const pb::GroupMemberInfo& info) {
  MemberInfo m;
  m.member = info.identifier();
  m.role = static_cast<uint32_t>(info.role());
  m.name_card = info.name_card();
  for (const auto& item : info.custom_info()) m.custom_info[item.key()] = item.value();
  return m;
}

// Records the pair in the owner's identifier cache; tiny id 0 is ignored by the cache.
void WriteTinyId(const std::string& owner, const std::string& identifier, uint64_t tinyid) {
  if (identifier.empty() || tinyid == 0) return;
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(owner);
  IdCvt* cvt = user ? user->GetIdCvt() : nullptr;
  if (!cvt) return;
  VixUser login = user->GetLoginUser();
  VixUser record;
  record.app_id_at3rd = login.app_id_at3rd;
  record.account_type = login.account_type;
  record.identifier = identifier;
  IMLOG(kLogDebug, "write tinyid: sdkappid=%s, acctype=%s, identifier=%s, tinyid=%llu",
        record.app_id_at3rd.c_str(), record.account_type.c_str(), identifier.c_str(),
        static_cast<unsigned long long>(tinyid));
  cvt->Put(record, tinyid);
}

void AddList(const st20::TinyIdList& list, std::set<uint64_t>* out) {
  for (uint64_t id : list.rpt_uint64_tinyid()) out->insert(id);
}

}  // namespace

pb::Msg::Elem MsgBuilder::BuildPBElem(const Elem& elem) {
  pb::Msg::Elem out;
  out.set_type(elem.type);
  switch (elem.type) {
    case kElemText:
      out.mutable_text_elem()->set_text(elem.text_elem.text);
      break;
    case kElemImage:
      out.set_data(elem.data);
      out.mutable_image_elem()->set_level(elem.image_elem.level);
      out.mutable_image_elem()->set_format(elem.image_elem.format);
      break;
    case kElemSound: {
      auto* s = out.mutable_sound_elem();
      s->set_data_size(elem.sound_elem.data_size);
      s->set_second(elem.sound_elem.second);
      s->set_path(elem.sound_elem.path);
      out.set_data(elem.data);
      break;
    }
    case kElemCustom: {
      auto* c = out.mutable_custom_elem();
      c->set_data(elem.custom_elem.data);
      c->set_desc(elem.custom_elem.desc);
      c->set_ext(elem.custom_elem.ext);
      c->set_sound(elem.custom_elem.sound);
      break;
    }
    case kElemFile: {
      auto* f = out.mutable_file_elem();
      f->set_file_size(elem.file_elem.file_size);
      f->set_filename(elem.file_elem.filename);
      f->set_path(elem.file_elem.path);
      out.set_data(elem.data);
      break;
    }
    case kElemGroupTips:
    case kElemGroupReport:
    case kElemFriendChange:
    case kElemProfileChange:
      IMLOG(kLogError, "msg type:%d cannot send from client", elem.type);
      break;
    case kElemFace:
      out.mutable_face_elem()->set_index(elem.face_elem.index);
      out.mutable_face_elem()->set_data(elem.face_elem.data);
      break;
    case kElemLocation: {
      auto* l = out.mutable_location_elem();
      l->set_desc(elem.location_elem.desc);
      l->set_longitude(elem.location_elem.longitude);
      l->set_latitude(elem.location_elem.latitude);
      break;
    }
    case kElemVideo: {
      out.set_data(elem.data);
      const VideoElem& v = elem.video_elem;
      auto* o = out.mutable_video_elem();
      o->set_task_id(static_cast<int32_t>(v.task_id));
      o->set_snapshot_height(static_cast<int32_t>(v.snapshot_height));
      o->set_snapshot_width(static_cast<int32_t>(v.snapshot_width));
      o->set_snapshot_type(v.snapshot_type);
      o->set_snapshot_uuid(v.snapshot_uuid);
      o->set_snapshot_path(v.snapshot_path);
      o->set_snapshot_size(static_cast<int32_t>(v.snapshot_size));
      o->set_video_type(v.video_type);
      o->set_video_duration(static_cast<int32_t>(v.video_duration));
      o->set_video_uuid(v.video_uuid);
      o->set_video_path(v.video_path);
      o->set_video_size(static_cast<int32_t>(v.video_size));
      break;
    }
    default:
      break;
  }
  return out;
}

Elem MsgBuilder::BuildElem(const pb::Msg::Elem& in, uint32_t time, const std::string& identifier,
                           const SessionPtr& session) {
  Elem out;
  out.identifier = identifier;
  out.type = in.type();
  const int32_t business_id = BusinessId(session);
  switch (in.type()) {
    case kElemText:
      out.text_elem.text = in.text_elem().text();
      break;
    case kElemImage: {
      out.data = in.data();
      const auto& i = in.image_elem();
      ImageElem& o = out.image_elem;
      o.uuid = i.uuid();
      o.orig_height = i.orig_height();
      o.orig_width = i.orig_width();
      o.orig_size = i.orig_size();
      o.orig_url = i.orig_url();
      o.thumb_height = i.thumb_height();
      o.thumb_width = i.thumb_width();
      o.thumb_size = i.thumb_size();
      o.thumb_url = i.thumb_url();
      o.large_height = i.large_height();
      o.large_width = i.large_width();
      o.large_size = i.large_size();
      o.large_url = i.large_url();
      o.task_id = i.task_id();
      o.level = i.level();
      o.format = i.format();
      break;
    }
    case kElemSound: {
      const auto& s = in.sound_elem();
      SoundElem& o = out.sound_elem;
      o.uuid = s.uuid();
      o.data_size = s.data_size();
      o.second = s.second();
      o.path = s.path();
      o.download_flag = s.download_flag();
      o.urls.assign(s.urls().begin(), s.urls().end());
      o.business_id = business_id;
      out.data = in.data();
      break;
    }
    case kElemCustom:
      out.custom_elem.data = in.custom_elem().data();
      out.custom_elem.desc = in.custom_elem().desc();
      out.custom_elem.ext = in.custom_elem().ext();
      out.custom_elem.sound = in.custom_elem().sound();
      break;
    case kElemFile: {
      const auto& f = in.file_elem();
      FileElem& o = out.file_elem;
      o.uuid = f.uuid();
      o.filename = f.filename();
      o.file_size = f.file_size();
      o.path = f.path();
      o.download_flag = f.download_flag();
      o.urls.assign(f.urls().begin(), f.urls().end());
      o.business_id = business_id;
      break;
    }
    case kElemGroupTips: {
      const auto& t = in.group_tips_elem();
      GroupTipsElem& o = out.group_tips_elem;
      o.type = t.type();
      o.op_user = t.op_user();
      o.group_name = t.group_name();
      o.group_id = t.group_id();
      o.member_num = t.member_num();
      o.platform = t.platform();
      o.time = time;
      o.user_list.assign(t.user_list().begin(), t.user_list().end());
      for (const auto& m : t.member_change_list()) {
        o.member_changes.push_back({m.identifier(), m.shutup_time()});
      }
      if (t.has_group_change_info()) {
        const auto& g = t.group_change_info();
        if (g.has_type1_value()) o.group_changes.push_back({1, g.type1_value()});
        if (g.has_type2_value()) o.group_changes.push_back({2, g.type2_value()});
        if (g.has_type3_value()) o.group_changes.push_back({3, g.type3_value()});
        if (g.has_type4_value()) o.group_changes.push_back({4, g.type4_value()});
        if (g.has_type5_value()) o.group_changes.push_back({5, g.type5_value()});
      }
      o.op_profile = ProfileFromLocal(t.op_user_info());
      o.op_member = MemberFromLocal(t.op_group_member_info());
      for (const auto& p : t.changed_user_info())
        o.changed_profiles[p.identifier()] = ProfileFromLocal(p);
      for (const auto& m : t.changed_group_member_info()) {
        o.changed_members[m.identifier()] = MemberFromLocal(m);
      }
      break;
    }
    case kElemFace:
      out.face_elem.index = in.face_elem().index();
      out.face_elem.data = in.face_elem().data();
      break;
    case kElemLocation:
      out.location_elem.desc = in.location_elem().desc();
      out.location_elem.longitude = in.location_elem().longitude();
      out.location_elem.latitude = in.location_elem().latitude();
      break;
    case kElemGroupReport: {
      const auto& r = in.group_report_elem();
      GroupReportElem& o = out.group_report_elem;
      o.type = r.type();
      o.group_id = r.group_id();
      o.user = r.user();
      o.msg_key = r.msg_key();
      o.auth_key = r.auth_key();
      o.msg = r.msg();
      o.user_data = r.user_data();
      o.platform = r.platform();
      o.extra_text = r.extra_text();
      o.op_user_info = ProfileFromLocal(r.op_user_info());
      o.op_group_member_info = MemberFromLocal(r.op_group_member_info());
      break;
    }
    case kElemFriendChange: {
      const auto& f = in.friend_change_elem();
      FriendChangeElem& o = out.friend_change_elem;
      o.type = f.type();
      o.report_time_stamps.pendency = f.pendency_report_timestamp();
      o.report_time_stamps.recommend = f.recommend_report_timestamp();
      o.report_time_stamps.decide = f.decide_report_timestamp();
      for (const auto& u : f.users()) {
        o.users.push_back(
            {u.identifier(), u.nickname(), u.wording(), u.source(), u.remark(), u.friend_group()});
      }
      break;
    }
    case kElemProfileChange:
      out.profile_change_elem.type = in.profile_change_elem().type();
      out.profile_change_elem.from_user = in.profile_change_elem().from_user();
      out.profile_change_elem.nickname = in.profile_change_elem().nickname();
      break;
    case kElemVideo: {
      out.data = in.data();
      const auto& v = in.video_elem();
      VideoElem& o = out.video_elem;
      o.task_id = static_cast<uint32_t>(v.task_id());
      o.business_id = business_id;
      o.snapshot_height = static_cast<uint32_t>(v.snapshot_height());
      o.snapshot_width = static_cast<uint32_t>(v.snapshot_width());
      o.snapshot_type = v.snapshot_type();
      o.snapshot_uuid = v.snapshot_uuid();
      o.snapshot_path = v.snapshot_path();
      o.snapshot_size = static_cast<uint32_t>(v.snapshot_size());
      o.snapshot_download_flag = v.snapshot_download_flag();
      o.snapshot_urls.assign(v.snapshot_urls().begin(), v.snapshot_urls().end());
      o.video_type = v.video_type();
      o.video_duration = static_cast<uint32_t>(v.video_duration());
      o.video_uuid = v.video_uuid();
      o.video_path = v.video_path();
      o.video_size = static_cast<uint32_t>(v.video_size());
      o.video_download_flag = v.video_download_flag();
      o.video_urls.assign(v.video_urls().begin(), v.video_urls().end());
      break;
    }
    default:
      break;
  }
  return out;
}

void MsgBuilder::ConvertMsg2PBMsg(const std::string& identifier, const MsgNode& msg, WireMsg* wire,
                                  bool has_lifetime, uint32_t lifetime, uint64_t peer_tinyid) {
  if (identifier.empty()) return;
  std::unique_lock<std::mutex> lock(msg.mutex());
  const SessionPtr session = msg.session();
  if (!session) {
    lock.unlock();
    IMLOG(kLogError, "Invalid session");
    return;
  }
  const pb::Msg record = msg.record();  // a copy, so the lock is not held over the user lookups
  lock.unlock();

  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier);
  const uint64_t self_tinyid = user ? user->GetLoginUser().tinyid : 0;
  std::shared_ptr<FriendProfile> self_profile = user ? user->GetSelfProfile() : nullptr;
  const AppInfo app = IMCoreCtx::GetInstance().GetAppInfo();
  const uint32_t app_id = user ? static_cast<uint32_t>(user->sdk_app_id()) : 0;
  const int32_t type = session->type();

  cs::MsgHead* head = wire->mutable_msg_head();
  cs::MsgExtraInfo* extra = head->mutable_extra_info();
  extra->set_uint32_priority(static_cast<uint32_t>(record.priority()));
  if (has_lifetime) extra->set_uint32_lifetime(lifetime);
  extra->set_bytes_from_identifier(identifier);
  if (self_profile) extra->set_bytes_from_nick(self_profile->nickname);

  cs::ContentHead* content = head->mutable_content_head();
  if (type == 1) content->set_uint32_msg_type(561);
  if (type == 2) content->set_uint32_msg_type(564);
  content->set_uint32_sub_type(type == 2 && has_lifetime && lifetime == 0 ? 94 : 6);
  content->set_uint32_seq(static_cast<uint32_t>(record.seq() & 0xffff));
  content->set_uint32_random(static_cast<uint32_t>(record.rand()));
  content->set_uint32_time(static_cast<uint32_t>(record.client_time()));

  if (record.has_offline_push_info()) {
    const auto& in = record.offline_push_info();
    cs::OfflinePushInfo* push = extra->mutable_msg_offline_push();
    push->set_bytes_desc(in.desc());
    push->set_bytes_ext(in.ext());
    push->set_bytes_push_data(in.sound());
    push->set_uint32_push_flag(in.push_flag());
    push->set_uint32_android_notify_mode(in.android_notify_mode());
    push->set_bytes_android_title(in.android_title());
    push->mutable_msg_apns()->set_bytes_sound(in.apns().sound());
    push->mutable_msg_apns()->set_uint32_ignore_badge(in.apns().ignore_badge());
    push->mutable_msg_android()->set_bytes_sound(in.android().sound());
  }
  for (const std::string& cmd : record.business_cmds()) extra->add_rpt_bytes_business_cmd(cmd);

  cs::InstInfo* inst = head->mutable_routine_head()->mutable_inst_ctrl()->mutable_from_inst();
  inst->set_uint32_client_type(kBuilderClientType);
  inst->set_uint32_app_id2(app.framework_app_id);
  inst->set_uint32_app_id2_copy(app.framework_app_id);
  inst->set_uint32_app_id(app_id);
  inst->set_uint32_inst_id(static_cast<uint32_t>(app.platform));

  if (type == 1) {
    cs::C2CInfo* c2c = head->mutable_routine_head()->mutable_c2c_info();
    c2c->set_enum_from_terminal(kBuilderTerminal);
    c2c->set_uint64_from_tinyid(self_tinyid);
    c2c->set_enum_to_terminal(kBuilderTerminal);
    c2c->set_uint64_to_tinyid(peer_tinyid);
  } else if (type == 2) {
    cs::GroupInfo* group = head->mutable_routine_head()->mutable_group_info();
    group->set_enum_from_terminal(kBuilderTerminal);
    group->set_uint64_from_tinyid(self_tinyid);
    group->set_bytes_group_id(session->sid());
  }

  wmsg::RichText* rich = wire->mutable_msg_body()->mutable_rich_text();
  for (const pb::Msg::Elem& e : record.elems()) {
    switch (e.type()) {
      case kElemText:
        rich->add_rpt_elems()->mutable_text()->set_bytes_str(e.text_elem().text());
        break;
      case kElemImage: {
        const auto& i = e.image_elem();
        wmsg::NotOnlineImage* img = rich->add_rpt_elems()->mutable_not_online_image();
        img->set_bytes_file_path(e.data());
        img->set_uint32_level(static_cast<uint32_t>(i.level()));
        img->set_uint32_format(static_cast<uint32_t>(i.format()));
        img->set_bytes_uuid(i.uuid());
        img->set_uint32_height(static_cast<uint32_t>(i.orig_height()));
        img->set_uint32_width(static_cast<uint32_t>(i.orig_width()));
        img->set_uint32_file_size(static_cast<uint32_t>(i.orig_size()));
        img->set_str_orig_url(i.orig_url());
        img->set_uint32_thumb_size(static_cast<uint32_t>(i.thumb_size()));
        img->set_str_thumb_url(i.thumb_url());
        img->set_uint32_large_size(static_cast<uint32_t>(i.large_size()));
        img->set_str_large_url(i.large_url());
        break;
      }
      case kElemSound: {
        const auto& s = e.sound_elem();
        wmsg::Ptt* ptt = rich->mutable_ptt();
        ptt->set_uint64_from_tinyid(self_tinyid);
        ptt->set_uint32_file_size(static_cast<uint32_t>(s.data_size()));
        ptt->set_bytes_uuid(s.uuid());
        ptt->set_uint32_duration(static_cast<uint32_t>(s.second()));
        ptt->set_uint32_download_flag(static_cast<uint32_t>(s.download_flag()));
        for (const std::string& url : s.urls()) ptt->add_rpt_bytes_url(url);
        break;
      }
      case kElemCustom: {
        wmsg::CustomElem* c = rich->add_rpt_elems()->mutable_custom_elem();
        c->set_bytes_desc(e.custom_elem().desc());
        c->set_bytes_data(e.custom_elem().data());
        c->set_bytes_ext(e.custom_elem().ext());
        c->set_bytes_sound(e.custom_elem().sound());
        break;
      }
      case kElemFile: {
        const auto& f = e.file_elem();
        wmsg::NotOnlineFile* file = rich->mutable_not_online_file();
        file->set_uint64_file_size(static_cast<uint64_t>(f.file_size()));
        file->set_bytes_uuid(f.uuid());
        file->set_bytes_file_name(f.filename());
        file->set_uint32_download_flag(static_cast<uint32_t>(f.download_flag()));
        for (const std::string& url : f.urls()) file->add_rpt_bytes_url(url);
        break;
      }
      case kElemFace: {
        wmsg::Face* face = rich->add_rpt_elems()->mutable_face();
        face->set_bytes_data(e.face_elem().data());
        face->set_uint32_index(static_cast<uint32_t>(e.face_elem().index()));
        break;
      }
      case kElemLocation: {
        wmsg::LocationInfo* loc = rich->add_rpt_elems()->mutable_location_info();
        loc->set_bytes_desc(e.location_elem().desc());
        loc->set_double_latitude(e.location_elem().latitude());
        loc->set_double_longitude(e.location_elem().longitude());
        break;
      }
      case kElemVideo: {
        const auto& v = e.video_elem();
        wmsg::VideoFile* video = rich->add_rpt_elems()->mutable_video_file();
        video->set_bytes_video_uuid(v.video_uuid());
        video->set_bytes_video_type(v.video_type());
        video->set_uint32_video_duration(static_cast<uint32_t>(v.video_duration()));
        video->set_uint32_video_size(static_cast<uint32_t>(v.video_size()));
        video->set_uint32_video_download_flag(static_cast<uint32_t>(v.video_download_flag()));
        for (const std::string& url : v.video_urls()) video->add_rpt_bytes_video_url(url);
        video->set_uint32_thumb_size(static_cast<uint32_t>(v.snapshot_size()));
        video->set_uint32_thumb_height(static_cast<uint32_t>(v.snapshot_height()));
        video->set_uint32_thumb_width(static_cast<uint32_t>(v.snapshot_width()));
        video->set_bytes_thumb_uuid(v.snapshot_uuid());
        video->set_bytes_thumb_type(v.snapshot_type());
        video->set_uint32_thumb_download_flag(static_cast<uint32_t>(v.snapshot_download_flag()));
        for (const std::string& url : v.snapshot_urls()) video->add_rpt_bytes_thumb_url(url);
        break;
      }
      default:
        break;
    }
  }
}

void MsgBuilder::GetMsgTinyidList(const std::string& identifier, const WireMsg& msg,
                                  std::set<uint64_t>* tinyids) {
  if (identifier.empty() || !tinyids) return;
  const cs::ContentHead& content = msg.msg_head().content_head();
  const cs::RoutineHead& routine = msg.msg_head().routine_head();
  switch (content.uint32_msg_type()) {
    case 561:
      tinyids->insert(routine.c2c_info().uint64_from_tinyid());
      break;
    case 565:
      tinyids->insert(routine.c2c_info().uint64_from_tinyid());
      tinyids->insert(routine.c2c_info().uint64_to_tinyid());
      break;
    case 564: {
      const cs::GroupInfo& group = routine.group_info();
      tinyids->insert(group.uint64_from_tinyid());
      const std::string& sender = group.msg_member_extra().bytes_identifier();
      if (!sender.empty()) WriteTinyId(identifier, sender, group.uint64_from_tinyid());
      break;
    }
    default:
      break;
  }

  const std::string& body = msg.msg_body().bytes_msg_content();
  const int size = static_cast<int>(body.size());
  switch (content.uint32_sub_type()) {
    case 0x14:
    case 0x38: {
      st14::MsgBody b;
      if (!b.ParseFromString(body)) {
        IMLOG(kLogError, "0x14 ParseFromArray failed:buf_size=%d", size);
        return;
      }
      tinyids->insert(b.uint64_op_tinyid());
      for (uint64_t id : b.rpt_uint64_tinyid()) tinyids->insert(id);
      tinyids->insert(b.msg_group_new_info().uint64_owner_tinyid());
      for (const auto& m : b.rpt_msg_member_info()) tinyids->insert(m.uint64_tinyid());
      WriteTinyId(identifier, MemberExtraIdentifier(b.msg_op_member_extra()), b.uint64_op_tinyid());
      for (const auto& extra : b.rpt_msg_member_extra()) {
        WriteTinyId(identifier, MemberExtraIdentifier(extra), extra.tiny_id());
      }
      break;
    }
    case 0x17: {
      st17::MsgBody b;
      if (!b.ParseFromString(body)) {
        IMLOG(kLogError, "0x17 ParseFromArray failed:buf_size=%d", size);
        return;
      }
      tinyids->insert(b.uint64_op_tinyid());
      WriteTinyId(identifier, MemberExtraIdentifier(b.msg_op_member_extra()),
                  b.msg_op_member_extra().tiny_id());
      break;
    }
    case 0x20: {
      st20::MsgBody b;
      if (!b.ParseFromString(body)) {
        IMLOG(kLogError, "0x20 ParseFromArray failed:buf_size=%d", size);
        return;
      }
      AddList(b.msg_friend_add(), tinyids);
      AddList(b.msg_friend_delete(), tinyids);
      for (const auto& p : b.msg_pendency_add().rpt_msg_pendency())
        tinyids->insert(p.uint64_tinyid());
      AddList(b.msg_pendency_delete(), tinyids);
      AddList(b.msg_blacklist_add(), tinyids);
      AddList(b.msg_blacklist_delete(), tinyids);
      for (const auto& u : b.msg_friend_update().rpt_msg_update())
        tinyids->insert(u.uint64_tinyid());
      AddList(b.msg_recommend_add(), tinyids);
      AddList(b.msg_recommend_delete(), tinyids);
      AddList(b.msg_decide_add(), tinyids);
      AddList(b.msg_decide_delete(), tinyids);
      break;
    }
    case 0x21: {
      st21::MsgBody b;
      if (!b.ParseFromString(body)) {
        IMLOG(kLogError, "0x21 ParseFromArray failed:buf_size=%d", size);
        return;
      }
      tinyids->insert(b.uint64_tinyid());
      break;
    }
    case 0x37: {
      st37::MsgBody b;
      if (!b.ParseFromString(body)) {
        IMLOG(kLogError, "0x37 ParseFromArray failed:buf_size=%d", size);
        return;
      }
      if (b.uint32_push_type() != 1) break;
      for (const auto& item : b.msg_recent_contact_delete_item().rpt_msg_rencent_contact_item()) {
        if (item.uint64_type() == 1) tinyids->insert(item.uint64_tinyid());
      }
      break;
    }
    case 0x5c: {
      st5c::MsgBody b;
      if (!b.ParseFromString(body)) {
        IMLOG(kLogError, "0x5c ParseFromArray failed:buf_size=%d", size);
        return;
      }
      for (const auto& r : b.rpt_msg_c2c_read()) tinyids->insert(r.uint64_peer_tinyid());
      break;
    }
    case 0x5d: {
      st5d::MsgBody b;
      if (!b.ParseFromString(body)) {
        IMLOG(kLogError, "0x5d ParseFromArray failed:buf_size=%d", size);
        return;
      }
      tinyids->insert(b.uint64_peer_tinyid());
      break;
    }
    default:
      break;
  }
}

bool MsgBuilder::IsConvertibleSubType(uint32_t sub_type) {
  return sub_type == 6 || sub_type == 0x14;
}

std::string MsgBuilder::MemberExtraIdentifier(const MemberExtra& extra) {
  return extra.value_8_size() > 0 ? extra.value_8(extra.value_8_size() - 1) : std::string();
}

void MsgBuilder::MemberExtraToProfile(const MemberExtra& extra, pb::UserInfo* out,
                                      const TinyIdMap& users) {
  auto it = users.find(extra.tiny_id());
  if (it == users.end()) return;
  out->set_identifier(it->second.identifier);
  out->set_nickname(extra.profile_3());
  out->set_face_url(extra.profile_4());
  for (const auto& item : extra.profile_data()) {
    pb::AppDefineData* d = out->add_custom_info();
    d->set_key(item.key());
    d->set_value(item.value());
  }
}

void MsgBuilder::MemberExtraToMember(const MemberExtra& extra, pb::GroupMemberInfo* out,
                                     const TinyIdMap& users) {
  auto it = users.find(extra.tiny_id());
  if (it == users.end()) return;
  out->set_identifier(it->second.identifier);
  out->set_name_card(extra.name_card());
  out->set_role(extra.role());
  for (const auto& item : extra.custom_data()) {
    pb::AppDefineData* d = out->add_custom_info();
    d->set_key(item.key());
    d->set_value(item.value());
  }
}

void MsgBuilder::GetMsgTinyidList(const WireMsg& msg, std::set<uint64_t>* tinyids) {
  GetMsgTinyidList(identifier_, msg, tinyids);
}

namespace {

IMsgBuilder* OwnerBuilder(const std::string& owner) {
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(owner);
  return user ? user->GetMsgBuilder() : nullptr;
}

}  // namespace

void CollectMsgTinyIds(const std::string& owner, const WireMsg& msg, std::set<uint64_t>* tinyids) {
  if (IMsgBuilder* builder = OwnerBuilder(owner)) {
    builder->GetMsgTinyidList(msg, tinyids);
  } else {
    MsgBuilder::GetMsgTinyidList(owner, msg, tinyids);
  }
}

MsgBuilder::TinyIdMap ConvertedUserMap(const std::string& owner,
                                       const std::map<uint64_t, std::string>& converted) {
  std::map<std::string, uint64_t> ids;
  for (const auto& [tiny, id] : converted) {
    if (!id.empty()) ids[id] = tiny;
  }
  return BuildTinyIdUserMap(owner, ids);
}

pb::Msg BuildOwnerLocalMsg(const std::string& owner, const WireMsg& msg, uint32_t read_position,
                           const MsgBuilder::TinyIdMap& users) {
  if (IMsgBuilder* builder = OwnerBuilder(owner)) {
    pb::Msg out;
    builder->BuildLocalPbMsg(msg, read_position, users, &out);
    return out;
  }
  return MsgBuilder::BuildLocalPbMsg(owner, msg, static_cast<int32_t>(read_position), users);
}

}  // namespace imcore
