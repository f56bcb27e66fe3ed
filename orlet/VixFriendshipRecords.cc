/*
 * Fills the client's friendship records from the core, prints some of them as one line of text and
 * lists their fields for the archive. `initWithIMCore` copies a core profile, cleaning the texts
 * on the way. The `description` methods share `Printed` and `Shown`, and the `describeFields`
 * methods hand each field to the archive visitor under a fixed key. Those keys are the archive's
 * format, so changing one changes what can be read back.
 */
#include "orlet/VixFriendshipRecords.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "imcore/src/ctx.h"
#include "imcore/src/friendship/friend_profile.h"
#include "orlet/VixMessage.h"
#include "platform/Utf8.h"

namespace orlet {

namespace {

// A core text as a record text: cut at its first zero byte; not UTF-8, it stays unset (empty).
std::string RecordText(const std::string& bytes) {
  // The cut comes before the UTF-8 test, so bytes behind the first zero cannot spoil a text: "ab",
  // a zero and a stray 0xFF still give "ab". A bad byte before the zero empties the whole text.
  std::string text = cText(bytes);
  return platform::isValidUtf8(text) ? text : std::string();
}

// An unset text prints as "(null)".
const char* Shown(const std::string& text) { return text.empty() ? "(null)" : text.c_str(); }

// The attribute has the compiler check the arguments (from position 2) against the format at
// position 1, as it does for printf.
std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up `args`, so the second pass needs its own copy, taken before the
  // list is read.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // The first pass only measures. A negative result (a format error) or zero gives an empty string
  // and skips the second pass.
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The size passed counts the terminator, which lands on the string's own closing zero: for n = 5
  // the buffer is five characters and the limit is 6.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

}  // namespace

int VixUserProfile::initWithIMCore(const imcore::FriendProfile& p) {
  identifier = RecordText(p.identifier);
  nickname = RecordText(p.nickname);
  faceURL = RecordText(p.face_url);
  remark = RecordText(p.remark);
  // These two are byte fields, so they skip `RecordText`; cutting or checking them would lose
  // data.
  selfSignature = p.self_signature;
  location = p.location;
  language = p.language;
  birthday = p.birthday;
  gender = static_cast<int64_t>(p.gender);
  if (p.allow_type == "AllowType_Type_AllowAny") {
    allowType = static_cast<int64_t>(VixAllowType::AllowAny);
  } else if (p.allow_type == "AllowType_Type_DenyAny") {
    allowType = static_cast<int64_t>(VixAllowType::DenyAny);
  } else if (p.allow_type == "AllowType_Type_NeedConfirm") {
    allowType = static_cast<int64_t>(VixAllowType::NeedConfirm);
  } else {
    // An unknown or empty text reads the same as an explicit AllowAny, so the caller cannot tell
    // the two apart.
    allowType = static_cast<int64_t>(VixAllowType::AllowAny);
  }
  // Both containers are emptied first so that a record can be filled a second time without keeping
  // old entries.
  friendGroups.clear();
  for (const std::string& g : p.friend_groups) friendGroups.push_back(cText(g));
  customInfo.clear();
  for (const auto& [k, v] : p.custom_info) {
    const std::string key = cText(k);
    if (!platform::isValidUtf8(key)) {
      IMLOG(imcore::kLogInfo, "custom key is not UTF-8, left out");
      continue;
    }
    // `emplace` keeps the first entry when two keys become equal after the cut: "a", zero, "b" and
    // "a", zero, "c" both turn into "a", and the later value is dropped.
    customInfo.emplace(key, v);
  }
  return 0;
}

std::string VixUserProfile::description() const {
  // The cast to long matches `%ld` on platforms where int64_t is a different type; without it the
  // format check would complain there.
  return Printed("VixUserProfile:identifier=%s nickname=%s remark=%s allowType=%ld faceURL=%s",
                 Shown(identifier), Shown(nickname), Shown(remark), static_cast<long>(allowType),
                 Shown(faceURL));
}

void VixUserProfile::describeFields(VixArchiveFields& f) {
  f.plainText("identifier", identifier);
  f.plainText("nickname", nickname);
  f.plainText("remark", remark);
  f.integer("allowType", allowType);
  f.plainText("faceURL", faceURL);
  f.plainBytes("selfSignature", selfSignature);
  f.integer("gender", gender);
  f.integer("birthday", birthday);
  f.plainBytes("location", location);
  f.integer("language", language);
  f.texts("friendGroups", friendGroups);
  f.bytesMap("customInfo", customInfo);
}

std::string VixAddFriendRequest::description() const {
  return Printed(
      "VixAddFriendRequest:identifier=%s remark=%s addWording=%s addSource=%s friendGroup=%s",
      Shown(identifier), Shown(remark), Shown(addWording), Shown(addSource), Shown(friendGroup));
}

void VixAddFriendRequest::describeFields(VixArchiveFields& f) {
  f.plainText("identifier", identifier);
  f.plainText("remark", remark);
  f.plainText("addWording", addWording);
  f.plainText("addSource", addSource);
  f.plainText("friendGroup", friendGroup);
}

std::string VixFriendResponse::description() const {
  return Printed("VixFriendResponse:identifier=%s remark=%s responseType=%ld", Shown(identifier),
                 Shown(remark), static_cast<long>(responseType));
}

std::string VixFriendMetaInfo::description() const {
  return Printed("VixFriendMetaInfo:timestamp=%" PRIu64 " infoSeq=%" PRIu64 " nextSeq=%" PRIu64
                 " recover=%d",
                 timestamp, infoSeq, nextSeq, recover ? 1 : 0);
}

void VixFriendMetaInfo::describeFields(VixArchiveFields& f) {
  f.integer("timestamp", timestamp);
  f.integer("infoSeq", infoSeq);
  f.integer("nextSeq", nextSeq);
  f.boolean("recover", recover);
}

// `VixFriendGroupWithProfiles` inherits this method unchanged, which is why its profiles stay out
// of the archive.
void VixFriendGroup::describeFields(VixArchiveFields& f) {
  f.plainText("name", name);
  f.integer("userCnt", userCnt);
  f.texts("friends", friends);
}

void VixFriendPendencyMeta::describeFields(VixArchiveFields& f) {
  f.integer("seq", seq);
  f.integer("timestamp", timestamp);
  f.integer("numPerPage", numPerPage);
  f.integer("unReadCnt", unReadCnt);
}

void VixFriendPendencyItem::describeFields(VixArchiveFields& f) {
  f.plainText("identifier", identifier);
  f.integer("addTime", addTime);
  f.plainText("addSource", addSource);
  f.plainText("addWording", addWording);
  f.plainText("nickname", nickname);
  f.integer("type", type);
}

void VixFriendFutureMeta::describeFields(VixArchiveFields& f) {
  f.integer("directionType", directionType);
  f.integer("reqNum", reqNum);
  f.integer("timestamp", timestamp);
  f.integer("pendencySeq", pendencySeq);
  f.integer("recommendSeq", recommendSeq);
  f.integer("decideSeq", decideSeq);
  f.integer("pendencyUnReadCnt", pendencyUnReadCnt);
  f.integer("recommendUnReadCnt", recommendUnReadCnt);
  f.integer("decideUnReadCnt", decideUnReadCnt);
  f.integer("currentPendencyTimestamp", currentPendencyTimestamp);
  f.integer("currentRecommendTimestamp", currentRecommendTimestamp);
  f.integer("currentDecideTimestamp", currentDecideTimestamp);
}

std::string VixFriendFutureItem::description() const {
  // Unset tags print "(null)", but a set and empty map prints "{}". Tags a=1 and b=2 print "{a =
  // 1; b = 2; }".
  std::string tags = "(null)";
  if (recommendTags) {
    tags = "{";
    for (const auto& [k, v] : *recommendTags) tags += k + " = " + v + "; ";
    tags += "}";
  }
  // The temporary string from `profile.description()` lives until the whole call ends, so its
  // `c_str()` is valid while the line is printed. An unset and an empty `addSource` or
  // `addWording` print alike.
  return Printed("VixFriendFutureItem:type=%ld identifier=%s profile=%s addTime=%" PRIu64
                 " addSource=%s addWording=%s recommendTags=%s",
                 static_cast<long>(type), Shown(identifier), profile.description().c_str(), addTime,
                 addSource ? Shown(*addSource) : "(null)",
                 addWording ? Shown(*addWording) : "(null)", tags.c_str());
}

void VixFriendFutureItem::describeFields(VixArchiveFields& f) {
  f.integer("type", type);
  f.plainText("identifier", identifier);
  f.record("profile", profile);
  f.integer("addTime", addTime);
  f.text("addSource", addSource);
  f.text("addWording", addWording);
  // The archive visitor takes a plain map, so an unset one goes in as empty. Whatever the visitor
  // leaves in `tags` is copied back only when it has entries; this keeps unset tags unset instead
  // of turning them into an empty map.
  std::map<std::string, std::string> tags;
  if (recommendTags) tags = *recommendTags;
  f.textMap("recommendTags", tags);
  if (!tags.empty()) recommendTags = tags;
}

}  // namespace orlet
