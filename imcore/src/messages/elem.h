#pragma once
// One message element as it passes between the SDK's client objects and the core: a type number
// and the part it selects; the other parts stay empty. Plain values, copied like any value; the
// message builder turns them into the local element record and back.
//
// Element types: 1 text, 4 image, 5 sound, 6 custom, 7 file, 9 group tips, 10 face, 11 location,
// 12 group system notice, 13 friendship change, 14 profile change, 15 video.

#include <cstdint>
#include <string>
#include <vector>

#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/groups/group_info.h"

namespace imcore {

enum ElemType : int32_t {
  kElemText = 1,
  kElemImage = 4,
  kElemSound = 5,
  kElemCustom = 6,
  kElemFile = 7,
  kElemGroupTips = 9,
  kElemFace = 10,
  kElemLocation = 11,
  kElemGroupReport = 12,
  kElemFriendChange = 13,
  kElemProfileChange = 14,
  kElemVideo = 15,
};

struct TextElem {
  std::string text;
};

// Three variants of an uploaded picture: as uploaded (1), thumbnail (2, shorter side at most
// 198 pixels) and large (4, shorter side at most 720 pixels).
struct ImageElem {
  std::string uuid;
  int32_t orig_height = 0, orig_width = 0, orig_size = 0;
  int32_t thumb_height = 0, thumb_width = 0, thumb_size = 0;
  int32_t large_height = 0, large_width = 0, large_size = 0;
  std::string orig_url, thumb_url, large_url;
  int32_t task_id = 0;
  int32_t level = 0;
  int32_t format = 0;
};

struct SoundElem {
  std::string uuid;
  int32_t data_size = 0;  // bytes
  int32_t second = 0;     // duration
  int32_t task_id = 0;
  std::string path;
  int32_t business_id = 0;
  int32_t download_flag = 0;
  std::vector<std::string> urls;
};

struct CustomElem {
  std::string data;  // bytes
  std::string desc;
  std::string ext;
  std::string sound;
};

struct FileElem {
  std::string uuid;
  std::string filename;
  int64_t file_size = 0;
  int32_t task_id = 0;
  std::string path;
  int32_t business_id = 0;
  int32_t download_flag = 0;
  std::vector<std::string> urls;
};

struct FaceElem {
  int32_t index = 0;
  std::string data;  // bytes
};

struct LocationElem {
  std::string desc;
  double longitude = 0;
  double latitude = 0;
};

// A group system notice: a join request, an invitation, a removal and the like.
struct GroupReportElem {
  uint32_t type = 0;
  std::string group_id;
  std::string extra_text;
  std::string user;  // the applicant or inviter
  uint64_t msg_key = 0;
  std::string auth_key;  // bytes
  std::string msg;
  std::string user_data;  // bytes
  FriendProfile op_user_info;
  MemberInfo op_group_member_info;
  std::string platform;
};

struct ProfileChangeElem {
  uint32_t type = 0;
  std::string from_user;
  std::string nickname;
};

struct FriendChangeUserInfo {
  std::string identifier;
  std::string nickname;
  std::string wording;
  std::string source;
  std::string remark;
  std::string friend_group;
};

struct FriendChangeElem {
  struct ReportTimeStamps {
    uint64_t pendency = 0;
    uint64_t recommend = 0;
    uint64_t decide = 0;
  };
  uint32_t type = 0;
  std::vector<FriendChangeUserInfo> users;
  ReportTimeStamps report_time_stamps;
};

struct VideoElem {
  std::string video_uuid;
  std::string snapshot_uuid;
  uint32_t task_id = 0;
  int32_t business_id = 0;
  std::string video_type;
  uint32_t video_size = 0;
  uint32_t video_duration = 0;
  std::string video_path;
  int32_t video_download_flag = 0;
  std::vector<std::string> video_urls;
  std::string snapshot_type;
  uint32_t snapshot_size = 0;
  uint32_t snapshot_width = 0;
  uint32_t snapshot_height = 0;
  std::string snapshot_path;
  int32_t snapshot_download_flag = 0;
  std::vector<std::string> snapshot_urls;
};

struct Elem {
  std::string identifier;  // the owner of the message the element was read from
  int32_t type = 0;
  TextElem text_elem;
  ImageElem image_elem;
  SoundElem sound_elem;
  CustomElem custom_elem;
  FileElem file_elem;
  GroupTipsElem group_tips_elem;
  FaceElem face_elem;
  LocationElem location_elem;
  GroupReportElem group_report_elem;
  ProfileChangeElem profile_change_elem;
  FriendChangeElem friend_change_elem;
  VideoElem video_elem;
  // Image: the local path of the picture to upload; sound or file given in memory: the bytes.
  std::string data;
};

}  // namespace imcore
