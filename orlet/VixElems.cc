/*
 * Gives the message elements their readable text, their archive field lists and their upload
 * progress. The description() methods build text from the public members through small shared
 * helpers, which show an empty string as "(null)" and byte strings by length only. The
 * describeFields() methods hand the members, each under a name, to a VixArchiveFields visitor; the
 * picture list is resized to the count that comes back, so the same routine can also fill an
 * element. Progress queries go through one helper that finds the core user by the element's own
 * identifier.
 */
#include "orlet/VixElems.h"

#include <cstdio>

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user.h"
#include "platform/StringFormat.h"

namespace orlet {

namespace {

// The pointer is borrowed from text, so it is good only while that string lives and stays
// unchanged; the callers here pass it straight into a format call.
const char* ElemShown(const std::string& text) { return text.empty() ? "(null)" : text.c_str(); }

// Bytes as "{length = n}", the way a byte string describes itself without its content.
std::string ElemBytesShown(const std::string& bytes) {
  // Empty counts as unset, so "{length = 0}" is never produced.
  if (bytes.empty()) return "(null)";
  return platform::stringFormat(0, "{length = %zu}", bytes.size());
}

// Entries go in as they are, without the "(null)" substitute: "a" and "b" give "(a, b)", and an
// empty list gives "()".
std::string ElemTextsShown(const std::vector<std::string>& texts) {
  std::string out = "(";
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + texts[i];
  return out + ")";
}

// Needs only a description() on T, so it also serves records such as VixImage that do not derive
// from VixElem.
template <typename T>
std::string ElemListShown(const std::vector<T>& items) {
  std::string out = "(";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].description();
  return out + ")";
}

// A missing identifier, an unknown user and a negative answer from the core all end as 0, so a
// caller cannot tell them from an upload that has just begun.
uint32_t ElemUploadProgress(const std::string& self, uint32_t task_id) {
  if (self.empty()) return 0;
  std::shared_ptr<imcore::IMCoreUser> user = imcore::IMCoreCtx::GetInstance().GetUser(self);
  if (!user) return 0;
  const int32_t p = user->GetUploadProgress(static_cast<int32_t>(task_id));
  // The sign is tested before the cast; without that, -1 would come out as 4294967295.
  return p < 0 ? 0 : static_cast<uint32_t>(p);
}

}  // namespace

// taskId is signed in this element and unsigned in the others; the cast here and the one back in
// the helper leave the id unchanged.
uint32_t VixImageElem::getUploadingProgress() const {
  return ElemUploadProgress(selfIdentifier, static_cast<uint32_t>(taskId));
}
uint32_t VixSoundElem::getUploadingProgress() const {
  return ElemUploadProgress(selfIdentifier, taskId);
}
uint32_t VixFileElem::getUploadingProgress() const {
  return ElemUploadProgress(selfIdentifier, taskId);
}
uint32_t VixVideoElem::getUploadingProgress() const {
  return ElemUploadProgress(selfIdentifier, taskId);
}

std::string VixTextElem::description() const {
  return platform::stringFormat(0, "VixTextElem=text:%s", ElemShown(text));
}
void VixTextElem::describeFields(VixArchiveFields& f) { f.plainText("text", text); }

// type is 64 bits wide while %d takes an int, hence the cast.
std::string VixImage::description() const {
  return platform::stringFormat(0, "VixImage=type:%d size:%d width:%d height:%d uuid:%s url=%s",
                                static_cast<int>(type), size, width, height, ElemShown(uuid),
                                ElemShown(url));
}
void VixImage::describeFields(VixArchiveFields& f) {
  f.plainText("uuid", uuid);
  f.integer("type", type);
  f.integer("size", size);
  f.integer("width", width);
  f.integer("height", height);
  f.plainText("url", url);
}

std::string VixImageElem::description() const {
  return platform::stringFormat(0, "VixImageElem=path:%s imagelist=%s", ElemShown(path),
                                ElemListShown(imageList).c_str());
}
void VixImageElem::describeFields(VixArchiveFields& f) {
  f.plainText("path", path);
  // The variants are archived as one nested record each, under "imageList.<n>".
  uint32_t count = static_cast<uint32_t>(imageList.size());
  // The count passes through before the list is touched: when an element is being filled, this
  // call replaces the local size with the archived one, which then decides how many records
  // follow.
  f.integer("imageListCount", count);
  if (count > 16) count = 16;  // an archive from elsewhere cannot make the list grow unbounded
  // The entries must exist before the loop, because each record works on one in place. A count of
  // 3 covers imageList.0 to imageList.2; an archived count of 40 is cut to 16 and ends at
  // imageList.15.
  imageList.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = "imageList." + std::to_string(i);
    f.record(name.c_str(), imageList[i]);
  }
  f.integer("taskId", taskId);
  f.integer("level", level);
  f.integer("format", format);
  f.plainText("selfIdentifier", selfIdentifier);
}

// The size shown is the stored dataSize, not the length of data, so the two can differ, for
// instance when data is empty but dataSize is set.
std::string VixSoundElem::description() const {
  return platform::stringFormat(0, "VixSoundElem=data:%s uuid:%s size:%d second:%d",
                                ElemBytesShown(data).c_str(), ElemShown(uuid), dataSize, second);
}
void VixSoundElem::describeFields(VixArchiveFields& f) {
  f.integer("taskId", taskId);
  f.plainText("path", path);
  f.plainBytes("data", data);
  f.plainText("uuid", uuid);
  f.integer("dataSize", dataSize);
  f.integer("second", second);
  f.plainText("selfIdentifier", selfIdentifier);
  f.integer("businessId", businessId);
  f.integer("downloadFlag", downloadFlag);
  f.texts("soundUrls", soundUrls);
}

// As with sounds, size comes from the fileSize field and is independent of the length shown for
// data.
std::string VixFileElem::description() const {
  return platform::stringFormat(0, "VixFileElem=data:%s uuid:%s size:%d name:%s",
                                ElemBytesShown(data).c_str(), ElemShown(uuid), fileSize,
                                ElemShown(filename));
}
void VixFileElem::describeFields(VixArchiveFields& f) {
  f.integer("taskId", taskId);
  f.plainText("path", path);
  f.plainBytes("data", data);
  f.plainText("uuid", uuid);
  f.integer("fileSize", fileSize);
  f.plainText("filename", filename);
  f.plainText("selfIdentifier", selfIdentifier);
  f.integer("businessId", businessId);
  f.integer("downloadFlag", downloadFlag);
  f.texts("fileUrls", fileUrls);
}

// Only data is reduced to its length; desc, ext and sound appear in full, so their content reaches
// wherever this text is written.
std::string VixCustomElem::description() const {
  return platform::stringFormat(0, "VixCustomElem=data:%s desc:%s ext:%s sound:%s",
                                ElemBytesShown(data).c_str(), ElemShown(desc), ElemShown(ext),
                                ElemShown(sound));
}
void VixCustomElem::describeFields(VixArchiveFields& f) {
  f.plainBytes("data", data);
  f.plainText("desc", desc);
  f.plainText("ext", ext);
  f.plainText("sound", sound);
}

// An index of 0 is printed as a number, since it has no unset form; only data can show as
// "(null)".
std::string VixFaceElem::description() const {
  return platform::stringFormat(0, "VixFaceElem=index:%d data:%s", index,
                                ElemBytesShown(data).c_str());
}
void VixFaceElem::describeFields(VixArchiveFields& f) {
  f.integer("index", index);
  f.plainBytes("data", data);
}

// %f prints six decimals, so 31.5 shows as 31.500000. A position that was never set reads as zero
// for both coordinates.
std::string VixLocationElem::description() const {
  return platform::stringFormat(0, "VixLocationElem=desc:%s latitude:%f longitude:%f",
                                ElemShown(desc), latitude, longitude);
}
void VixLocationElem::describeFields(VixArchiveFields& f) {
  f.plainText("desc", desc);
  f.real("latitude", latitude);
  f.real("longitude", longitude);
}

// type is text here, unlike the numeric type of VixImage, so it needs ElemShown instead of a cast.
std::string VixVideo::description() const {
  return platform::stringFormat(0, "VixVideo=uuid:%s type:%s size:%d duration:%d", ElemShown(uuid),
                                ElemShown(type), size, duration);
}
void VixVideo::describeFields(VixArchiveFields& f) {
  f.plainText("uuid", uuid);
  f.plainText("type", type);
  f.integer("size", size);
  f.integer("duration", duration);
  f.plainText("selfIdentifier", selfIdentifier);
  f.integer("businessId", businessId);
  f.integer("downloadFlag", downloadFlag);
  f.texts("videoUrls", videoUrls);
}

std::string VixSnapshot::description() const {
  return platform::stringFormat(0, "VixSnapshot=uuid:%s type:%s size:%d width:%d height:%d",
                                ElemShown(uuid), ElemShown(type), size, width, height);
}
void VixSnapshot::describeFields(VixArchiveFields& f) {
  f.plainText("uuid", uuid);
  f.plainText("type", type);
  f.integer("size", size);
  f.integer("width", width);
  f.integer("height", height);
  f.plainText("selfIdentifier", selfIdentifier);
  f.integer("businessId", businessId);
  f.integer("downloadFlag", downloadFlag);
  f.texts("snapshotUrls", snapshotUrls);
}

std::string VixVideoElem::description() const {
  // video is a value member that exists even when none was given, so the flag decides whether its
  // text or "(null)" is shown. The snapshot works the same way.
  const std::string v = hasVideo ? video.description() : "(null)";
  const std::string s = hasSnapshot ? snapshot.description() : "(null)";
  // snapshotPath is printed under the label screenshotPath, and the one snapshot text fills both
  // the screenshot and the snapshot slot.
  return platform::stringFormat(
      0, "VixVideoElem=videoPath:%s video:%s screenshotPath:%s screenshot:%s snapshot:%s",
      ElemShown(videoPath), v.c_str(), ElemShown(snapshotPath), s.c_str(), s.c_str());
}
void VixVideoElem::describeFields(VixArchiveFields& f) {
  f.integer("taskId", taskId);
  f.plainText("videoPath", videoPath);
  // Both nested records are passed on whatever their flags say; the flags go along so that a
  // default record can be told from one that was given.
  f.record("video", video);
  f.boolean("hasVideo", hasVideo);
  f.plainText("snapshotPath", snapshotPath);
  f.record("snapshot", snapshot);
  f.boolean("hasSnapshot", hasSnapshot);
  f.plainText("selfIdentifier", selfIdentifier);
}

std::string VixGroupTipsElem::description() const {
  // An absent groupName and an empty one both show as "(null)". The optional is tested first
  // because dereferencing it without a value is undefined.
  return platform::stringFormat(
      0, "VixGroupTipsElem=group:%s type:%d opUser:%s userList:%s groupName:%s platform:%s",
      ElemShown(group), static_cast<int>(type), ElemShown(opUser), ElemTextsShown(userList).c_str(),
      groupName ? ElemShown(*groupName) : "(null)", ElemShown(platform));
}
void VixGroupTipsElem::describeFields(VixArchiveFields& f) {
  // The change lists and member records are no archive records; the scalar fields, the name
  // and the operator's profile are archived.
  f.plainText("group", group);
  f.integer("type", type);
  f.plainText("opUser", opUser);
  f.texts("userList", userList);
  f.text("groupName", groupName);
  if (opUserInfo) f.record("opUserInfo", *opUserInfo);
  f.integer("memberNum", memberNum);
  f.plainText("platform", platform);
}

// msgKey is cast because uint64_t is not unsigned long long on every platform, and %llu expects
// exactly that type. authKey and userData are left out, even their lengths.
std::string VixGroupSystemElem::description() const {
  return platform::stringFormat(
      0, "VixGroupSystemElem=type:%d group=%s user=%s msg=%s msg_key=%llu platform=%s",
      static_cast<int>(type), ElemShown(group), ElemShown(user), ElemShown(msg),
      static_cast<unsigned long long>(msgKey), ElemShown(platform));
}
// The operator's profile is archived here, while opGroupMemberInfo is not.
void VixGroupSystemElem::describeFields(VixArchiveFields& f) {
  f.integer("type", type);
  f.plainText("group", group);
  f.plainText("user", user);
  f.plainText("msg", msg);
  f.integer("msgKey", msgKey);
  f.plainBytes("authKey", authKey);
  f.plainBytes("userData", userData);
  f.record("opUserInfo", opUserInfo);
  f.plainText("selfIdentifier", selfIdentifier);
  f.plainText("platform", platform);
}

std::string VixSNSSystemElem::description() const {
  // The bracket opened here is closed by the final format string, so an element without users
  // reads "users:()".
  std::string shown = "(";
  for (size_t i = 0; i < users.size(); ++i) {
    const VixSNSChangeInfo& u = users[i];
    shown += platform::stringFormat(
        0, "%sVixSNSChangeInfo=identifier:%s nickname:%s wording:%s source:%s remark=(null)",
        i ? ", " : "", ElemShown(u.identifier), ElemShown(u.nickname), ElemShown(u.wording),
        ElemShown(u.source));
  }
  return platform::stringFormat(0, "VixSNSSystemElem=type:%d users:%s)", static_cast<int>(type),
                                shown.c_str());
}
// Only the type and the report timestamps are archived; the users list shown by description() is
// not.
void VixSNSSystemElem::describeFields(VixArchiveFields& f) {
  f.integer("type", type);
  f.integer("pendencyReportTimestamp", pendencyReportTimestamp);
  f.integer("recommendReportTimestamp", recommendReportTimestamp);
  f.integer("decideReportTimestamp", decideReportTimestamp);
}

// type is narrowed to int for the text only; the archive is given the full 64-bit member.
std::string VixProfileSystemElem::description() const {
  return platform::stringFormat(0, "VixProfileSystemElem=type:%d fromUser:%s nickName:%s",
                                static_cast<int>(type), ElemShown(fromUser), ElemShown(nickName));
}
void VixProfileSystemElem::describeFields(VixArchiveFields& f) {
  f.integer("type", type);
  f.plainText("fromUser", fromUser);
  f.plainText("nickName", nickName);
}

}  // namespace orlet
