#pragma once
// Profile and relation tag names shared by the friendship layer and the core bridge.

namespace orlet {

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

}  // namespace orlet
