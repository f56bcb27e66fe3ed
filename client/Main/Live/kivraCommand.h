#pragma once
// The live command texts: every "LiveCommand_" text the window receives or sends ("APP_CLOSE_ID"
// lives with the window hand-over names in App/Views.h). Stateless; any thread.

#include <string>
#include <vector>

namespace lantrel::kivraCommand {

inline constexpr const char* kLiveCommand = "LiveCommand_";
inline constexpr const char* kOpenMic = "LiveCommand_OpenMic";
inline constexpr const char* kCloseMic = "LiveCommand_CloseMic";
inline constexpr const char* kPenColor = "LiveCommand_PenColor";
inline constexpr const char* kOpenCamera = "LiveCommand_OpenCamera";
inline constexpr const char* kCloseCamera = "LiveCommand_CloseCamera";
inline constexpr const char* kClearScreen = "LiveCommand_ClearScreen";
inline constexpr const char* kUndo = "LiveCommand_Undo";
inline constexpr const char* kRedo = "LiveCommand_Redo";
inline constexpr const char* kOpenPen = "LiveCommand_OpenPen";
inline constexpr const char* kClosePen = "LiveCommand_ClosePen";
inline constexpr const char* kCurve = "LiveCommand_Curve_";
inline constexpr const char* kClassIsOver = "LiveCommand_ClassIsOver";
inline constexpr const char* kText = "LiveCommand_Text_";
inline constexpr const char* kMaxTeacherCamera = "LiveCommand_MaxTeacherCamera";
inline constexpr const char* kNormalTeacherCamera = "LiveCommand_NormalTeacherCamera";
inline constexpr const char* kMaxStudentCamera = "LiveCommand_MaxStudentCamera";
inline constexpr const char* kNormalStudentCamera = "LiveCommand_NormalStudentCamera";
inline constexpr const char* kShowShareScreen = "LiveCommand_ShowShareScreen_";
inline constexpr const char* kHideShareScreen = "LiveCommand_HideShareScreen";
inline constexpr const char* kClassTeacher = "LiveCommand_ClassTeacher";
inline constexpr const char* kTeacherEnter = "LiveCommand_TeacherEnter_";
inline constexpr const char* kCourseware = "LiveCommand_Courseware_";
inline constexpr const char* kErase = "LiveCommand_Erase_";
inline constexpr const char* kImReady = "LiveCommand_ImReady_";
inline constexpr const char* kImHere = "LiveCommand_ImHere";
inline constexpr const char* kQuitRoom = "LiveCommand_QuitRoom";
inline constexpr const char* kRaiseHand = "LiveCommand_RaiseHand";
inline constexpr const char* kAnswerA = "LiveCommand_Answer_A";
inline constexpr const char* kAnswerB = "LiveCommand_Answer_B";
inline constexpr const char* kAnswerC = "LiveCommand_Answer_C";
inline constexpr const char* kAnswerD = "LiveCommand_Answer_D";
inline constexpr const char* kAnswerE = "LiveCommand_Answer_E";
inline constexpr const char* kAnswerF = "LiveCommand_Answer_F";
inline constexpr const char* kAnswerG = "LiveCommand_Answer_G";
// Appended to the announcement and the reply to a teacher's entry.
inline constexpr const char* kVersionSuffix = "_3";

// The second text split at every "|" (the first is not read); an empty text gives no pieces.
std::vector<std::string> parseLiveCommandWithCommand(const std::string& command,
                                                     const std::string& text);

}  // namespace lantrel::kivraCommand
