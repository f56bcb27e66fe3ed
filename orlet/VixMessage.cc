#include "orlet/VixMessage.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/groups/group_info.h"
#include "imcore/src/messages/elem.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_builder.h"
#include "orlet/VixConversation.h"
#include "platform/StringFormat.h"

namespace orlet {

namespace {

// The size the file system reports for `path`; 0 when it cannot be read.
int64_t MessageFileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

bool MessageFileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The variants of a picture in the order the client lists them: full, thumbnail, large.
void AddImageVariant(VixImageElem& out, int64_t type, const std::string& uuid, int32_t size,
                     int32_t height, int32_t width, const std::string& url) {
  if (url.empty()) return;
  VixImage image;
  image.type = type;
  image.uuid = platform::stringFormat(0, "%x_%s", static_cast<unsigned>(type), uuid.c_str());
  image.size = size;
  image.height = height;
  image.width = width;
  image.url = url;
  out.imageList.push_back(std::move(image));
}

}  // namespace

std::string cText(const std::string& bytes) {
  const size_t zero = bytes.find('\0');
  return zero == std::string::npos ? bytes : bytes.substr(0, zero);
}

VixMessage::VixMessage() : msg_(imcore::Msg::NewMsg().GetNode()) {}

int32_t VixMessage::transformElemToIMElem(const VixElem* elem, imcore::Elem* out) {
  if (!elem || !out) return 2;
  if (auto* t = dynamic_cast<const VixTextElem*>(elem)) {
    out->type = imcore::kElemText;
    if (!t->text.empty()) out->text_elem.text = t->text;
    return 0;
  }
  if (auto* i = dynamic_cast<const VixImageElem*>(elem)) {
    out->type = imcore::kElemImage;
    out->image_elem.level = static_cast<int32_t>(i->level);
    out->image_elem.format = static_cast<int32_t>(i->format);
    if (i->path.empty()) return 1;
    out->data = i->path;
    return 0;
  }
  if (auto* s = dynamic_cast<const VixSoundElem*>(elem)) {
    out->type = imcore::kElemSound;
    out->sound_elem.data_size = static_cast<int32_t>(s->data.size());
    out->sound_elem.second = s->second;
    if (!s->path.empty()) {
      out->sound_elem.path = s->path;
      out->sound_elem.data_size = static_cast<int32_t>(MessageFileSize(s->path));
    } else if (!s->data.empty()) {
      out->data = s->data;
    }
    return 0;
  }
  if (auto* f = dynamic_cast<const VixFileElem*>(elem)) {
    out->type = imcore::kElemFile;
    out->file_elem.file_size = static_cast<int64_t>(f->data.size());
    if (!f->filename.empty()) out->file_elem.filename = f->filename;
    if (!f->path.empty()) {
      out->file_elem.path = f->path;
      out->file_elem.file_size = MessageFileSize(f->path);
    } else if (!f->data.empty()) {
      out->data = f->data;
    }
    return 0;
  }
  if (auto* c = dynamic_cast<const VixCustomElem*>(elem)) {
    out->type = imcore::kElemCustom;
    out->custom_elem.data = c->data;
    out->custom_elem.desc = c->desc;
    out->custom_elem.ext = c->ext;
    out->custom_elem.sound = c->sound;
    return 0;
  }
  if (auto* fa = dynamic_cast<const VixFaceElem*>(elem)) {
    out->type = imcore::kElemFace;
    out->face_elem.index = fa->index;
    out->face_elem.data = fa->data;
    return 0;
  }
  if (auto* l = dynamic_cast<const VixLocationElem*>(elem)) {
    out->type = imcore::kElemLocation;
    out->location_elem.desc = l->desc;
    out->location_elem.longitude = l->longitude;
    out->location_elem.latitude = l->latitude;
    return 0;
  }
  if (auto* v = dynamic_cast<const VixVideoElem*>(elem)) {
    out->type = imcore::kElemVideo;
    if (v->videoPath.empty() || v->snapshotPath.empty() || !v->hasVideo || !v->hasSnapshot ||
        !MessageFileExists(v->videoPath) || !MessageFileExists(v->snapshotPath))
      return 1;
    out->video_elem.video_type = v->video.type;
    out->video_elem.video_duration = static_cast<uint32_t>(v->video.duration);
    out->video_elem.snapshot_type = v->snapshot.type;
    out->video_elem.snapshot_width = static_cast<uint32_t>(v->snapshot.width);
    out->video_elem.snapshot_height = static_cast<uint32_t>(v->snapshot.height);
    out->video_elem.video_path = v->videoPath;
    out->video_elem.snapshot_path = v->snapshotPath;
    return 0;
  }
  return 2;
}

VixElemPtr VixMessage::getElemFromIMElem(const imcore::Elem& e) {
  switch (e.type) {
    case imcore::kElemText: {
      auto t = std::make_shared<VixTextElem>();
      t->text = e.text_elem.text;
      return t;
    }
    case imcore::kElemImage: {
      auto i = std::make_shared<VixImageElem>();
      const imcore::ImageElem& r = e.image_elem;
      i->selfIdentifier = e.identifier;
      i->taskId = r.task_id;
      i->level = r.level;
      i->format = r.format;
      i->path = e.data;
      AddImageVariant(*i, 1, r.uuid, r.orig_size, r.orig_height, r.orig_width, r.orig_url);
      AddImageVariant(*i, 2, r.uuid, r.thumb_size, r.thumb_height, r.thumb_width, r.thumb_url);
      AddImageVariant(*i, 4, r.uuid, r.large_size, r.large_height, r.large_width, r.large_url);
      return i;
    }
    case imcore::kElemSound: {
      auto s = std::make_shared<VixSoundElem>();
      const imcore::SoundElem& r = e.sound_elem;
      if (r.uuid.empty() && !e.data.empty()) s->data = e.data;
      s->path = r.path;
      s->uuid = r.uuid;
      s->dataSize = r.data_size;
      s->second = r.second;
      s->taskId = static_cast<uint32_t>(r.task_id);
      s->downloadFlag = r.download_flag;
      s->soundUrls = r.urls;
      s->selfIdentifier = e.identifier;
      return s;
    }
    case imcore::kElemCustom: {
      auto c = std::make_shared<VixCustomElem>();
      c->data = e.custom_elem.data;
      c->desc = e.custom_elem.desc;
      c->ext = e.custom_elem.ext;
      c->sound = e.custom_elem.sound;
      return c;
    }
    case imcore::kElemFile: {
      auto f = std::make_shared<VixFileElem>();
      const imcore::FileElem& r = e.file_elem;
      if (r.uuid.empty() && !e.data.empty()) f->data = e.data;
      f->filename = r.filename;
      f->uuid = r.uuid;
      f->fileSize = static_cast<int32_t>(static_cast<uint32_t>(r.file_size & 0xffffffffu));
      f->taskId = static_cast<uint32_t>(r.task_id);
      f->downloadFlag = r.download_flag;
      f->path = r.path;
      f->fileUrls = r.urls;
      f->selfIdentifier = e.identifier;
      return f;
    }
    case imcore::kElemGroupTips: {
      auto g = std::make_shared<VixGroupTipsElem>();
      const imcore::GroupTipsElem& r = e.group_tips_elem;
      g->platform = r.platform;
      g->memberNum = r.member_num;
      g->group = r.group_id;
      g->type = r.type;
      g->opUser = r.op_user;
      g->userList = r.user_list;
      if (!r.group_name.empty()) g->groupName = r.group_name;
      for (const auto& m : r.member_changes)
        g->memberChangeList.push_back({m.identifier, m.shutup_time});
      for (const auto& c : r.group_changes) g->groupChangeList.push_back({c.type, c.value});
      g->opUserInfo.emplace().initWithIMCore(r.op_profile);
      g->opGroupMemberInfo.emplace().initWithIMCore(r.op_member);
      for (const auto& [id, p] : r.changed_profiles) {
        if (!g->changedUserInfo) g->changedUserInfo.emplace();
        (*g->changedUserInfo)[id].initWithIMCore(p);
      }
      for (const auto& [id, m] : r.changed_members) {
        if (!g->changedGroupMemberInfo) g->changedGroupMemberInfo.emplace();
        (*g->changedGroupMemberInfo)[id].initWithIMCore(m);
      }
      return g;
    }
    case imcore::kElemFace: {
      auto f = std::make_shared<VixFaceElem>();
      f->data = e.face_elem.data;
      f->index = e.face_elem.index;
      return f;
    }
    case imcore::kElemLocation: {
      auto l = std::make_shared<VixLocationElem>();
      l->desc = e.location_elem.desc;
      l->longitude = e.location_elem.longitude;
      l->latitude = e.location_elem.latitude;
      return l;
    }
    case imcore::kElemGroupReport: {
      auto g = std::make_shared<VixGroupSystemElem>();
      const imcore::GroupReportElem& r = e.group_report_elem;
      g->platform = r.platform;
      g->type = r.type;
      g->group = r.group_id;
      g->user = r.user;
      g->msg = r.msg;
      g->msgKey = r.msg_key;
      g->authKey = r.auth_key;
      g->userData = r.user_data;
      g->selfIdentifier = e.identifier;
      // Only the fields a notice names; the rest of the profile stays unset.
      g->opUserInfo.identifier = r.op_user_info.identifier;
      g->opUserInfo.nickname = r.op_user_info.nickname;
      g->opUserInfo.faceURL = r.op_user_info.face_url;
      g->opUserInfo.customInfo = r.op_user_info.custom_info;
      g->opGroupMemberInfo.member = r.op_group_member_info.member;
      g->opGroupMemberInfo.nameCard = r.op_group_member_info.name_card;
      g->opGroupMemberInfo.role = r.op_group_member_info.role;
      g->opGroupMemberInfo.customInfo = r.op_group_member_info.custom_info;
      return g;
    }
    case imcore::kElemFriendChange: {
      auto s = std::make_shared<VixSNSSystemElem>();
      const imcore::FriendChangeElem& r = e.friend_change_elem;
      s->type = r.type;
      for (const auto& u : r.users)
        s->users.push_back({u.identifier, u.nickname, u.wording, u.source});
      s->pendencyReportTimestamp = r.report_time_stamps.pendency;
      s->recommendReportTimestamp = r.report_time_stamps.recommend;
      s->decideReportTimestamp = r.report_time_stamps.decide;
      return s;
    }
    case imcore::kElemProfileChange: {
      auto p = std::make_shared<VixProfileSystemElem>();
      p->type = e.profile_change_elem.type;
      p->fromUser = e.profile_change_elem.from_user;
      p->nickName = e.profile_change_elem.nickname;
      return p;
    }
    case imcore::kElemVideo: {
      auto v = std::make_shared<VixVideoElem>();
      const imcore::VideoElem& r = e.video_elem;
      v->selfIdentifier = e.identifier;
      v->taskId = r.task_id;
      v->videoPath = r.video_path;
      v->snapshotPath = r.snapshot_path;
      v->hasVideo = v->hasSnapshot = true;
      v->video.selfIdentifier = e.identifier;
      v->video.uuid = r.video_uuid;
      v->video.type = r.video_type;
      v->video.size = static_cast<int32_t>(r.video_size);
      v->video.duration = static_cast<int32_t>(r.video_duration);
      v->video.downloadFlag = r.video_download_flag;
      v->video.videoUrls = r.video_urls;
      v->snapshot.selfIdentifier = e.identifier;
      v->snapshot.uuid = r.snapshot_uuid;
      v->snapshot.type = r.snapshot_type;
      v->snapshot.size = static_cast<int32_t>(r.snapshot_size);
      v->snapshot.width = static_cast<int32_t>(r.snapshot_width);
      v->snapshot.height = static_cast<int32_t>(r.snapshot_height);
      v->snapshot.downloadFlag = r.snapshot_download_flag;
      v->snapshot.snapshotUrls = r.snapshot_urls;
      return v;
    }
    default:
      return nullptr;
  }
}

int32_t VixMessage::addElem(const VixElem* elem) {
  int32_t noted = 0;
  if (dynamic_cast<const VixSoundElem*>(elem)) noted = imcore::kElemSound;
  if (dynamic_cast<const VixFileElem*>(elem)) noted = imcore::kElemFile;
  imcore::Elem record;
  const int32_t r = transformElemToIMElem(elem, &record);
  if (r != 0) return r;
  imcore::Msg m(msg_);
  if (!m) return 1;
  if (noted != 0) {
    for (uint64_t i = 0; i < m.GetElemCount(); ++i)
      if (m.GetElemType(i) == noted) return 1;
  }
  m.AddElem(record);
  return 0;
}

int32_t VixMessage::elemCount() const {
  return static_cast<int32_t>(imcore::Msg(msg_).GetElemCount());
}

VixElemPtr VixMessage::getElem(int32_t index) const {
  if (index < 0 || index >= elemCount()) return nullptr;
  imcore::Msg m(msg_);
  VixElemPtr elem = getElemFromIMElem(m.GetElem(static_cast<uint64_t>(index)));
  if (!elem) return nullptr;
  // Downloads apply for URLs with the business of the conversation: 1 groups, 2 the others.
  const int32_t business = sessionType() == 2 ? 1 : 2;
  if (auto* s = dynamic_cast<VixSoundElem*>(elem.get())) s->businessId = business;
  if (auto* f = dynamic_cast<VixFileElem*>(elem.get())) f->businessId = business;
  if (auto* v = dynamic_cast<VixVideoElem*>(elem.get())) {
    v->video.businessId = business;
    v->snapshot.businessId = business;
  }
  return elem;
}

int32_t VixMessage::setOfflinePushInfo(const std::optional<VixOfflinePushInfo>& info) {
  if (!info) return 1;
  imcore::OfflinePushInfo core;
  core.desc = info->desc;
  core.ext = info->ext;
  core.push_flag = static_cast<uint32_t>(info->pushFlag);
  if (info->iosConfig) {
    if (!info->iosConfig->sound.empty()) core.apns_sound = info->iosConfig->sound;
    core.apns_ignore_badge = info->iosConfig->ignoreBadge ? 1 : 0;
  }
  if (info->androidConfig) {
    if (!info->androidConfig->title.empty()) core.android_title = info->androidConfig->title;
    if (!info->androidConfig->sound.empty()) core.android_sound = info->androidConfig->sound;
    core.android_notify_mode = static_cast<uint32_t>(info->androidConfig->notifyMode);
  }
  core.is_set = true;
  return imcore::Msg(msg_).SetOfflinePushInfo(core) ? 0 : 1;
}

std::optional<VixOfflinePushInfo> VixMessage::getOfflinePushInfo() const {
  const imcore::OfflinePushInfo core = imcore::Msg(msg_).GetOfflinePushInfo();
  if (!core.is_set) return std::nullopt;
  VixOfflinePushInfo info;
  info.desc = core.desc;
  info.ext = core.ext;
  info.pushFlag = core.push_flag;
  info.iosConfig = VixIOSOfflinePushConfig{core.apns_sound, core.apns_ignore_badge != 0};
  info.androidConfig =
      VixAndroidOfflinePushConfig{core.android_title, core.android_sound, core.android_notify_mode};
  return info;
}

int32_t VixMessage::setBusinessCmd(const std::vector<std::string>& cmds) {
  if (cmds.empty()) return 1;
  imcore::Msg(msg_).SetBusinessCmd(cmds);
  return 0;
}

int32_t VixMessage::status() const { return imcore::Msg(msg_).GetStatus(); }
bool VixMessage::isSelf() const { return imcore::Msg(msg_).IsSelf(); }
bool VixMessage::isReaded() const { return imcore::Msg(msg_).is_read(); }
bool VixMessage::isPeerReaded() const { return imcore::Msg(msg_).is_peer_read(); }
bool VixMessage::hasGap() const { return imcore::Msg(msg_).HasGap(); }
bool VixMessage::isJoinHistory() const { return imcore::Msg(msg_).IsJoinHistory(); }
std::string VixMessage::sender() const { return imcore::Msg(msg_).GetSender(); }
std::string VixMessage::msgId() const { return imcore::Msg(msg_).GetMsgId(); }
uint64_t VixMessage::uniqueId() const { return imcore::Msg(msg_).uniqueid(); }
uint64_t VixMessage::seq() const { return imcore::Msg(msg_).GetSeq(); }
uint64_t VixMessage::rand() const { return imcore::Msg(msg_).GetRand(); }
int64_t VixMessage::time() const { return imcore::Msg(msg_).GetTime(); }
std::chrono::system_clock::time_point VixMessage::timestamp() const {
  return std::chrono::system_clock::time_point(std::chrono::seconds(time()));
}
int32_t VixMessage::customInt() const { return imcore::Msg(msg_).GetCustomInt(); }
std::string VixMessage::customData() const { return imcore::Msg(msg_).GetCustomData(); }
int32_t VixMessage::getPriority() const { return imcore::Msg(msg_).GetPriority(); }
uint32_t VixMessage::getRecvOpt() const { return imcore::Msg(msg_).GetRecvFlag(); }
bool VixMessage::setCustomInt(int32_t value) { return imcore::Msg(msg_).SetCustomInt(value); }
bool VixMessage::setCustomData(const std::string& data) {
  return imcore::Msg(msg_).SetCustomData(data);
}
bool VixMessage::setPriority(int32_t priority) { return imcore::Msg(msg_).SetPriority(priority); }
int32_t VixMessage::setTime(int64_t seconds) {
  return imcore::Msg(msg_).SetTime(static_cast<uint64_t>(seconds)) ? 0 : 1;
}
int32_t VixMessage::setSender(const std::string& sender) {
  return imcore::Msg(msg_).SetSender(sender) ? 0 : 1;
}
int32_t VixMessage::convertToImportedMsg() {
  return imcore::Msg(msg_).ConvertToImportedMsg() ? 1 : 0;
}
int32_t VixMessage::copyFrom(const std::shared_ptr<VixMessage>& other) {
  imcore::Msg(msg_).CopyFrom(imcore::Msg(other ? other->msg_ : nullptr));
  return 0;
}
bool VixMessage::remove() { return imcore::Msg(msg_).remove(); }
bool VixMessage::delFromStorage() { return imcore::Msg(msg_).DeleteFromStorage(); }

int32_t VixMessage::sessionType() const {
  const imcore::SessionPtr s = imcore::Msg(msg_).GetSession();
  return s ? s->type() : 0;
}

std::string VixMessage::sessionId() const {
  const imcore::SessionPtr s = imcore::Msg(msg_).GetSession();
  return s ? s->sid() : std::string();
}

std::shared_ptr<VixConversation> VixMessage::getConversation() const {
  const imcore::SessionPtr s = imcore::Msg(msg_).GetSession();
  auto c = std::make_shared<VixConversation>();
  if (s)
    c->setSession(static_cast<uint32_t>(s->type()), s->sid(), s->identifier());
  else
    c->setSession(0, std::string(), msg_ ? msg_->identifier() : std::string());
  return c;
}

VixMessageLocator VixMessage::locator() const {
  VixMessageLocator l;
  l.sessId = sessionId();
  l.sessType = sessionType();
  l.seq = seq();
  l.rand = rand();
  l.time = time();
  l.isSelf = isSelf();
  return l;
}

std::optional<VixUserProfile> VixMessage::GetSenderProfile() const {
  const imcore::FriendProfile p = imcore::Msg(msg_).GetSenderProfile();
  if (p.identifier.empty()) return std::nullopt;
  VixUserProfile out;
  out.initWithIMCore(p);
  return out;
}

std::optional<VixGroupMemberInfo> VixMessage::GetSenderGroupMemberProfile() const {
  const imcore::NewGroupMemberInfo m = imcore::Msg(msg_).GetSenderGroupMemberProfile();
  if (m.member.empty()) return std::nullopt;
  VixGroupMemberInfo out;
  out.member = m.member;
  out.nameCard = m.name_card;
  out.role = m.role;
  out.customInfo = m.custom_info;
  return out;
}

std::string VixMessage::description() const {
  const time_t t = static_cast<time_t>(time());
  struct tm parts;
  char when[32] = "";
  if (localtime_r(&t, &parts)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
  std::string elems;
  for (int32_t i = 0; i < elemCount(); ++i) {
    const VixElemPtr e = getElem(i);
    elems = platform::stringFormat(0, "%s [%s]", elems.c_str(),
                                   e ? e->description().c_str() : "(null)");
  }
  return platform::stringFormat(0, "[%s][status:%d sender=%s]%s", when, status(), sender().c_str(),
                                elems.c_str());
}

int32_t VixMessageDraft::setUserData(const std::string& data) {
  if (data.empty()) return 1;
  draft_.user_define = data;
  return 0;
}

std::optional<std::string> VixMessageDraft::getUserData() const {
  if (draft_.user_define.empty()) return std::nullopt;
  return draft_.user_define;
}

int32_t VixMessageDraft::addElem(const VixElem* elem) {
  if (!elem) return 2;
  imcore::Elem record;
  const int32_t r = VixMessage::transformElemToIMElem(elem, &record);
  if (r != 0) return r;
  draft_.elems.push_back(imcore::MsgBuilder::BuildPBElem(record));
  return 0;
}

VixElemPtr VixMessageDraft::getElem(int32_t index) const {
  if (index < 0 || index >= elemCount()) return nullptr;
  return VixMessage::getElemFromIMElem(imcore::MsgBuilder::BuildElem(
      draft_.elems[static_cast<size_t>(index)], 0, std::string(), nullptr));
}

std::shared_ptr<VixMessage> VixMessageDraft::transformToMessage() const {
  auto msg = std::make_shared<VixMessage>();
  for (int32_t i = 0; i < elemCount(); ++i) msg->addElem(getElem(i));
  return msg;
}

}  // namespace orlet
