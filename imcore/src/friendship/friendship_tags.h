#pragma once
// The tag words of the friendship and profile commands that the core, the friend cache and the
// SDK share, and the profile-field bits that select them. A request names the fields it wants
// by tag; a reply carries, per user, items of (tag, value). The same bits mark, in a filled
// `FriendProfile`, which fields a reply supplied.

#include <cstdint>

namespace imcore {

inline constexpr const char* kTagProfileCustom = "Tag_Profile_Custom_";
inline constexpr const char* kTagProfileIMNick = "Tag_Profile_IM_Nick";
inline constexpr const char* kTagProfileIMAllowType = "Tag_Profile_IM_AllowType";
inline constexpr const char* kTagProfileIMImage = "Tag_Profile_IM_Image";
inline constexpr const char* kTagProfileIMSelfSignature = "Tag_Profile_IM_SelfSignature";
inline constexpr const char* kTagProfileIMGender = "Tag_Profile_IM_Gender";
inline constexpr const char* kTagProfileIMBirthDay = "Tag_Profile_IM_BirthDay";
inline constexpr const char* kTagProfileIMLocation = "Tag_Profile_IM_Location";
inline constexpr const char* kTagProfileIMLanguage = "Tag_Profile_IM_Language";
inline constexpr const char* kTagSNSCustom = "Tag_SNS_Custom_";
inline constexpr const char* kTagSNSIMRemark = "Tag_SNS_IM_Remark";
inline constexpr const char* kTagSNSIMAddSource = "Tag_SNS_IM_AddSource";
inline constexpr const char* kTagSNSIMAddWording = "Tag_SNS_IM_AddWording";
inline constexpr const char* kTagSNSIMGroup = "Tag_SNS_IM_Group";
inline constexpr const char* kRecommendTypeFirst = "Recommend_Type_First";
inline constexpr const char* kRecommendTypeSecond = "Recommend_Type_Second";
inline constexpr const char* kRecommendTypeThird = "Recommend_Type_Third";

// Profile-field bits.
inline constexpr uint64_t kProfileFlagNick = 0x1;
inline constexpr uint64_t kProfileFlagAllowType = 0x2;
inline constexpr uint64_t kProfileFlagFaceUrl = 0x4;
inline constexpr uint64_t kProfileFlagRemark = 0x8;
inline constexpr uint64_t kProfileFlagGroup = 0x10;
inline constexpr uint64_t kProfileFlagSelfSignature = 0x20;
inline constexpr uint64_t kProfileFlagGender = 0x40;
inline constexpr uint64_t kProfileFlagBirthday = 0x80;
inline constexpr uint64_t kProfileFlagLocation = 0x100;
inline constexpr uint64_t kProfileFlagLanguage = 0x200;

}  // namespace imcore
