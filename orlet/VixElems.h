#pragma once
// The element classes a `VixMessage` is made of: what the client builds to send (text, custom
// data, pictures, sound, files, faces, locations, video) and the system notices the service
// delivers as messages (group tips, group system notices, friendship and profile changes).
// Plain property records; an empty text or byte string is the unset value. Elements travel as
// `std::shared_ptr<VixElem>` and are told apart with `dynamic_cast`.
//
// Thread safety: none; an element belongs to its caller.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orlet/VixCodingModel.h"
#include "orlet/VixFriendshipRecords.h"
#include "orlet/VixGroupRecords.h"

namespace orlet {

// The blocks and callback objects of the media downloads (Threads: results on the main loop;
// failures found before any request, 6021, on the calling thread).
using VixElemSucc = std::function<void()>;
using VixElemDataSucc = std::function<void(const std::string& bytes)>;
using VixElemFail = std::function<void(int32_t code, const std::string& msg)>;

class VixElemCallback {
 public:
  virtual ~VixElemCallback() = default;
  virtual void onSucc() = 0;
  virtual void onErr(int32_t code, const std::string& msg) = 0;
};

class VixElemDataCallback {
 public:
  virtual ~VixElemDataCallback() = default;
  virtual void onSucc(const std::string& bytes) = 0;
  virtual void onErr(int32_t code, const std::string& msg) = 0;
};

class VixElem : public VixCodingModel {
 public:
  virtual std::string description() const = 0;
};
using VixElemPtr = std::shared_ptr<VixElem>;

class VixTextElem : public VixElem {
 public:
  std::string text;
  std::string description() const override;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

// One stored variant of an uploaded picture: 1 full picture, 2 thumbnail, 4 large picture.
struct VixImage : VixCodingModel {
  int64_t type = 0;
  std::string uuid;
  int32_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string url;
  std::string description() const;

  // Downloads this variant into a file at `path`: over "https://" first, then once more from
  // `url` itself when that failed with 6010.
  void getImage(const std::string& path, VixElemSucc succ, VixElemFail fail) const;
  void getImage(const std::string& path, std::shared_ptr<VixElemCallback> cb) const;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

class VixImageElem : public VixElem {
 public:
  std::string path;  // the local picture to send
  std::vector<VixImage> imageList;
  int32_t taskId = 0;
  int64_t level = 1;
  int64_t format = 0;
  std::string selfIdentifier;
  // The upload progress (percent) the transfer engine of `selfIdentifier`'s user reports for
  // `taskId`; 0 without `selfIdentifier` or while that user has no message manager.
  uint32_t getUploadingProgress() const;
  std::string description() const override;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

class VixSoundElem : public VixElem {
 public:
  uint32_t taskId = 0;
  std::string path;
  std::string data;  // bytes
  std::string uuid;
  int32_t dataSize = 0;
  int32_t second = 0;
  std::string selfIdentifier;
  int32_t businessId = 0;
  int32_t downloadFlag = 0;
  std::vector<std::string> soundUrls;
  // Downloads the sound into a file at `path`, or into memory.
  void getSoundToFile(const std::string& path, VixElemSucc succ, VixElemFail fail) const;
  void getSoundToFile(const std::string& path, std::shared_ptr<VixElemCallback> cb) const;
  void getSound(VixElemDataSucc succ, VixElemFail fail) const;
  void getSound(std::shared_ptr<VixElemDataCallback> cb) const;
  // The upload progress (percent) the transfer engine of `selfIdentifier`'s user reports for
  // `taskId`; 0 without `selfIdentifier` or while that user has no message manager.
  uint32_t getUploadingProgress() const;
  std::string description() const override;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

class VixFileElem : public VixElem {
 public:
  uint32_t taskId = 0;
  std::string path;
  std::string data;  // bytes
  std::string uuid;
  int32_t fileSize = 0;
  std::string filename;
  std::string selfIdentifier;
  int32_t businessId = 0;
  int32_t downloadFlag = 0;
  std::vector<std::string> fileUrls;
  // Downloads the file into a file at `path`, or into memory.
  void getToFile(const std::string& path, VixElemSucc succ, VixElemFail fail) const;
  void getToFile(const std::string& path, std::shared_ptr<VixElemCallback> cb) const;
  void getFileData(VixElemDataSucc succ, VixElemFail fail) const;
  // The upload progress (percent) the transfer engine of `selfIdentifier`'s user reports for
  // `taskId`; 0 without `selfIdentifier` or while that user has no message manager.
  uint32_t getUploadingProgress() const;
  std::string description() const override;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

class VixCustomElem : public VixElem {
 public:
  std::string data;  // bytes
  std::string desc;
  std::string ext;
  std::string sound;
  std::string description() const override;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

class VixFaceElem : public VixElem {
 public:
  int32_t index = 0;
  std::string data;  // bytes
  std::string description() const override;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

class VixLocationElem : public VixElem {
 public:
  std::string desc;
  double latitude = 0;
  double longitude = 0;
  std::string description() const override;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

struct VixVideo : VixCodingModel {
  std::string uuid;
  std::string type;
  int32_t size = 0;
  int32_t duration = 0;
  std::string selfIdentifier;
  int32_t businessId = 0;
  int32_t downloadFlag = 0;
  std::vector<std::string> videoUrls;
  std::string description() const;
  // Downloads the video into a file at `path`.
  void getVideo(const std::string& path, VixElemSucc succ, VixElemFail fail) const;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

struct VixSnapshot : VixCodingModel {
  std::string uuid;
  std::string type;
  int32_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string selfIdentifier;
  int32_t businessId = 0;
  int32_t downloadFlag = 0;
  std::vector<std::string> snapshotUrls;
  std::string description() const;
  // Downloads the snapshot picture into a file at `path`.
  void getImage(const std::string& path, VixElemSucc succ, VixElemFail fail) const;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

class VixVideoElem : public VixElem {
 public:
  uint32_t taskId = 0;
  std::string videoPath;
  VixVideo video;
  bool hasVideo = false;  // `video` was given
  std::string snapshotPath;
  VixSnapshot snapshot;
  bool hasSnapshot = false;  // `snapshot` was given
  std::string selfIdentifier;
  // The upload progress (percent) the transfer engine of `selfIdentifier`'s user reports for
  // `taskId`; 0 without `selfIdentifier` or while that user has no message manager.
  uint32_t getUploadingProgress() const;
  std::string description() const override;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

// The group's view of a change; the nested records are absent until the service names them.
class VixGroupTipsElem : public VixElem {
 public:
  std::string group;
  int32_t type = 0;
  std::string opUser;
  std::vector<std::string> userList;
  std::optional<std::string> groupName;
  std::vector<VixGroupTipsElemMemberInfo> memberChangeList;
  std::vector<VixGroupTipsElemGroupInfo> groupChangeList;
  std::optional<VixUserProfile> opUserInfo;
  std::optional<VixGroupMemberInfo> opGroupMemberInfo;
  std::optional<std::map<std::string, VixUserProfile>> changedUserInfo;
  std::optional<std::map<std::string, VixGroupMemberInfo>> changedGroupMemberInfo;
  uint32_t memberNum = 0;
  std::string platform;
  std::string description() const override;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

class VixGroupSystemElem : public VixElem {
 public:
  int64_t type = 0;  // 1 a join request, 12 an invitation
  std::string group;
  std::string user;
  std::string msg;
  uint64_t msgKey = 0;
  std::string authKey;   // bytes
  std::string userData;  // bytes
  VixUserProfile opUserInfo;
  VixGroupMemberInfo opGroupMemberInfo;
  std::string selfIdentifier;
  std::string platform;
  std::string description() const override;

  // Accepts or refuses the join request (type 1) or the invitation (type 12) the notice is
  // about, as `selfIdentifier`, with the reply text `msg`; results on the main loop. Refused at
  // once on the calling thread: without `selfIdentifier` 6014 "current user not login", for any
  // other type 6016.
  void accept(const std::string& msg, VixElemSucc succ, VixElemFail fail) const;
  void refuse(const std::string& msg, VixElemSucc succ, VixElemFail fail) const;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

class VixSNSSystemElem : public VixElem {
 public:
  int64_t type = 0;
  std::vector<VixSNSChangeInfo> users;
  uint64_t pendencyReportTimestamp = 0;
  uint64_t recommendReportTimestamp = 0;
  uint64_t decideReportTimestamp = 0;
  std::string description() const override;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

class VixProfileSystemElem : public VixElem {
 public:
  int64_t type = 0;
  std::string fromUser;
  std::string nickName;
  std::string description() const override;

 protected:
  void describeFields(VixArchiveFields& f) override;
};

}  // namespace orlet
