// The live window controller: the messages that reach it (held while the room is entered again,
// the class's past taken as state), the teacher's commands, the texts it sends, and the chat and
// its panels.

#include <algorithm>

#include "client/ClassStudentModel.h"
#include "client/Main/App/AppContext.h"
#include "client/Main/Live/LiveWindowController.h"
#include "client/Main/Live/LiveWindowControllerDetail.h"
#include "client/Main/Live/kivraCommand.h"
#include "client/StringHelpers.h"

namespace lantrel {

namespace cmd = kivraCommand;
using live_window::after;
using live_window::hasPrefix;
using live_window::isHexText;
using live_window::onlySpaces;

bool LiveWindowController::acceptsCommandFrom(const LiveMessage& message) const {
  const auto& ids = roomInfo_.classTeacherIDs;
  const bool teacher =
      !message.sender.empty() && (std::find(ids.begin(), ids.end(), message.sender) != ids.end() ||
                                  namedTeachers_.count(message.sender) != 0);
  if (!teacher) return false;
  return message.conversation == LiveMessage::Conversation::kC2C || isClassGroup(message);
}

bool LiveWindowController::isClassGroup(const LiveMessage& message) const {
  if (message.conversation != LiveMessage::Conversation::kGroup) return false;
  // The room's group now, else the class's group as the last entry knew it (the facade names
  // none while the room is being entered again).
  const auto group = context_.live.getIMGroupId();
  const std::string& ours = group && !group->empty() ? *group : classGroup_;
  return !ours.empty() && ours == message.peer;
}

bool LiveWindowController::isClassCommand(const LiveMessage& message) const {
  if (message.elem0 != LiveMessage::Elem::kText || !message.text) return false;
  const std::string& text = *message.text;
  if (!refuseMessageWithText(text) || !acceptsCommandFrom(message)) return false;
  // The board's strokes and labels (and their undoing) are its lines, not commands.
  return !hasPrefix(text, cmd::kCurve) && !hasPrefix(text, cmd::kText) &&
         !hasPrefix(text, cmd::kErase) && text != cmd::kUndo && text != cmd::kRedo;
}

void LiveWindowController::onNewMessage(const std::vector<LiveMessage>& messages) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (leaving_) return;
  if (isJoinRoom_ != 2) {
    // Entering the room again: kept for the join's success (the commands need the room). What
    // was taken already is not held again, and the class's commands are never dropped.
    for (const LiveMessage& m : messages) {
      if (!m.key.empty() && takenKeys_.count(m.key) != 0) continue;
      held_.add(m, isClassCommand(m));
    }
    return;
  }
  // The past's chat lines wait for the end of the past, so they read with the names its latest
  // ClassTeacher gave.
  std::vector<std::pair<std::string, std::string>> pastLines;
  const auto showPast = [this, &pastLines] {
    applyPastState();
    for (const auto& [text, sender] : pastLines) onNewTextMessageWithText(text, sender);
    pastLines.clear();
  };
  for (const LiveMessage& message : messages) {
    // A class being left (a class over among these, the window closing) takes no more messages:
    // they are not for it, and its group is already gone.
    if (leaving_) break;
    // Each message is taken once, however often and by whichever way it comes again.
    if (!message.key.empty() && !takenKeys_.insert(message.key).second) continue;
    if (message.markRead) message.markRead();
    if (message.elem0 != LiveMessage::Elem::kText || !message.text) continue;
    const std::string& text = *message.text;
    // The class's group says itself what is its past (the history its first join found, handed
    // over again by a re-entry); what else the port held came before the window began to listen.
    const bool past = message.joinHistory || (message.held && !isClassGroup(message));
    if (!past) showPast();  // the past comes before what happens now
    if (leaving_) break;
    if (refuseMessageWithText(text)) {
      if (!acceptsCommandFrom(message)) {
        // The student's own commands come back in the class's latest messages at a join: not
        // news.
        if (message.sender != roomInfo_.identifier) {
          clientLog("live command dropped: sender \"" + message.sender + "\" may not command");
        }
      } else if (past) {
        takePastCommand(text);
      } else {
        acceptCommandWithText(text);
      }
    } else if (past) {
      pastLines.emplace_back(text, message.sender);
    } else {
      onNewTextMessageWithText(text, message.sender);
    }
  }
  if (!leaving_) showPast();
}

void LiveWindowController::takePastCommand(const std::string& text) {
  if (hasPrefix(text, cmd::kClassTeacher)) {
    // The names now (the chat lines that follow use them), the views once.
    if (takeClassTeacherWithText(text)) pastTeachers_ = true;
  } else if (hasPrefix(text, cmd::kCourseware)) {
    // The board takes the page's size at once, so the strokes and labels after it land where
    // they did live; the page itself opens once, the last one.
    if (coursewareView_) coursewareView_->updateContentFrameByCommandTextWithText(text);
    pastCourseware_ = text;
  } else if (hasPrefix(text, cmd::kShowShareScreen) || hasPrefix(text, cmd::kHideShareScreen)) {
    pastShare_ = text;
  } else if (hasPrefix(text, cmd::kCurve) || hasPrefix(text, cmd::kText) ||
             hasPrefix(text, cmd::kErase) || hasPrefix(text, cmd::kPenColor) ||
             text == cmd::kClearScreen || text == cmd::kUndo || text == cmd::kRedo ||
             text == cmd::kOpenPen || text == cmd::kClosePen) {
    acceptCommandWithText(text);  // the board as the class left it
  }
  // Anything else had its moment and is over.
}

void LiveWindowController::applyPastState() {
  if (pastTeachers_) {
    pastTeachers_ = false;
    showClassTeachers();
  }
  if (pastCourseware_) {
    const std::string text = std::move(*pastCourseware_);
    pastCourseware_.reset();
    if (coursewareView_) coursewareView_->updateFrameByCommandTextWithText(text);
  }
  if (pastShare_) {
    const std::string text = std::move(*pastShare_);
    pastShare_.reset();
    acceptCommandWithText(text);
  }
}

DrawingView* LiveWindowController::whiteboard() {
  return coursewareView_ ? coursewareView_->drawingView.get() : nullptr;
}

void LiveWindowController::acceptCommandWithText(const std::string& text) {
  LANTREL_DCHECK_ON(mainChecker_);
  DrawingView* board = whiteboard();
  if (text == cmd::kOpenMic) {
    openMicWithIsOpen(true);
  } else if (text == cmd::kCloseMic) {
    openMicWithIsOpen(false);
  } else if (hasPrefix(text, cmd::kPenColor)) {
    const size_t lead = std::string(cmd::kPenColor).size();
    if (text.size() < lead + 6) return;
    const std::string color = text.substr(text.size() - 6);
    if (!isHexText(color) || !board) return;
    board->pointColor = color;
    if (!board->lineArray.empty()) board->setNeedsDisplay();
  } else if (text == cmd::kOpenCamera) {
    openCameraWithIsOpen(true);
  } else if (text == cmd::kCloseCamera) {
    openCameraWithIsOpen(false);
  } else if (text == cmd::kClearScreen) {
    if (coursewareView_) coursewareView_->clearScreen();
  } else if (text == cmd::kUndo) {
    if (board) board->undoAction();
  } else if (text == cmd::kRedo) {
    // Recognised; no effect.
  } else if (text == cmd::kOpenPen) {
    if (!roomInfo_.is_open_screen && board) board->orShow = true;
  } else if (text == cmd::kClosePen) {
    if (board) board->orShow = false;
  } else if (hasPrefix(text, cmd::kCurve)) {
    if (board) board->addLinesWithMessage(text);
  } else if (text == cmd::kClassIsOver) {
    destroy1();
  } else if (hasPrefix(text, cmd::kText)) {
    if (coursewareView_) coursewareView_->showTextFromTeacherWithText(text);
  } else if (hasPrefix(text, cmd::kMaxTeacherCamera)) {
    showTeacherCameraWithTeacherID(roomInfo_.teacherID, true);
  } else if (text == cmd::kNormalTeacherCamera) {
    showTeacherCameraWithTeacherID(roomInfo_.teacherID, false);
  } else if (text == cmd::kMaxStudentCamera) {
    showStudentCameraWithIsMaxCamera(true);
  } else if (text == cmd::kNormalStudentCamera) {
    showStudentCameraWithIsMaxCamera(false);
  } else if (hasPrefix(text, cmd::kShowShareScreen)) {
    if (coursewareView_) coursewareView_->hiddenDrawingView();
    if (board) {
      board->orShow = false;
      board->hidden = true;
    }
    roomInfo_.is_open_screen = true;
    const std::string id = after(text, cmd::kShowShareScreen);
    roomInfo_.shareTeacherID = id;
    showScreenRenderViewWithIdentifier(id);
  } else if (hasPrefix(text, cmd::kHideShareScreen)) {
    roomInfo_.is_open_screen = false;
    if (coursewareView_) coursewareView_->showDrawingView();
    if (board) board->hidden = false;
    roomInfo_.shareTeacherID.clear();
    // The panel goes also when no teacher is named yet: an empty panel must not hide the board.
    view_->setVisible(LiveElement::kShareScreen, false);
    for (const std::string* id : {&roomInfo_.teacherID, &roomInfo_.assistantID}) {
      if (!id->empty()) tool_.removeRenderViewWithIdentifier(*id, true);
    }
  } else if (hasPrefix(text, cmd::kClassTeacher)) {
    classTeacherWithText(text);
  } else if (hasPrefix(text, cmd::kTeacherEnter)) {
    sendC2CTextMessageWithUserID(after(text, cmd::kTeacherEnter),
                                 std::string(cmd::kImHere) + cmd::kVersionSuffix, nullptr);
  } else if (hasPrefix(text, cmd::kCourseware)) {
    if (coursewareView_) coursewareView_->updateFrameByCommandTextWithText(text);
  } else if (hasPrefix(text, cmd::kErase)) {
    if (coursewareView_) coursewareView_->removeTextFromTeacherWithText(text);
  }
}

void LiveWindowController::classTeacherWithText(const std::string& text) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (takeClassTeacherWithText(text)) showClassTeachers();
}

bool LiveWindowController::takeClassTeacherWithText(const std::string& text) {
  const std::string lead = std::string(cmd::kClassTeacher) + "_";
  if (!hasPrefix(text, lead.c_str())) return false;
  const std::string payload = text.substr(lead.size());
  if (payload.empty()) return false;
  const std::string before = knownTeacher();
  const std::vector<std::string> fields = cmd::parseLiveCommandWithCommand(text, payload);
  std::string* targets[8] = {&roomInfo_.teacherID,       &roomInfo_.teacherName,
                             &roomInfo_.teacherImageUrl, &roomInfo_.assistantID,
                             &roomInfo_.assistantName,   &roomInfo_.assistantImageUrl,
                             &roomInfo_.maxTeacherID,    &roomInfo_.shareTeacherID};
  for (size_t i = 0; i < fields.size() && i < 8; ++i) *targets[i] = fields[i];
  ClassStudentModel teacher;
  teacher.teacherID = roomInfo_.teacherID;
  teacher.teacherName = roomInfo_.teacherName;
  teacher.userPhotoURL = roomInfo_.teacherImageUrl;
  ClassStudentModel assistant;
  assistant.teacherID = roomInfo_.assistantID;
  assistant.teacherName = roomInfo_.assistantName;
  assistant.userPhotoURL = roomInfo_.assistantImageUrl;
  teacherInfoDic_ = roomInfo_.configTeacherDicWithArray({teacher, assistant});
  nameUnnamedLines();
  namedTeachers_.clear();
  wantedCameras_.clear();  // the views asked for follow the new names
  if (!roomInfo_.teacherID.empty()) namedTeachers_.insert(roomInfo_.teacherID);
  if (!roomInfo_.assistantID.empty()) namedTeachers_.insert(roomInfo_.assistantID);
  // A view placed for the class's teacher before another was named goes.
  if (!before.empty() && before != knownTeacher() && placedCameras_.count(before) != 0) {
    tool_.removeRenderViewWithIdentifier(before, false);
    forgetCamera(before);
  }
  if (before != knownTeacher()) updateNotice();  // the mark goes with the teacher's picture
  return true;
}

void LiveWindowController::showClassTeachers() {
  showTeacherCameraWithTeacherID(roomInfo_.teacherID, false);
  if (String::characterCount(roomInfo_.assistantID) >= 1) {
    showTeacherCameraWithTeacherID(roomInfo_.assistantID, false);
  }
  if (String::characterCount(roomInfo_.maxTeacherID) >= 2) {
    showTeacherCameraWithTeacherID(roomInfo_.maxTeacherID, true);
  }
  if (String::characterCount(roomInfo_.shareTeacherID) >= 2) {
    roomInfo_.is_open_screen = true;
    showScreenRenderViewWithIdentifier(roomInfo_.shareTeacherID);
  }
}

void LiveWindowController::sendC2CTextMessageWithUserID(const std::string& user,
                                                        const std::string& text,
                                                        std::function<void(bool)> block) {
  LANTREL_DCHECK_ON(mainChecker_);
  sendText(text, std::move(block), [&](LiveServices::Success succ, LiveServices::Failure failed) {
    context_.live.sendC2CMessage(user, text, std::move(succ), std::move(failed));
  });
}

void LiveWindowController::sendGroupTextMessageWithText(const std::string& text,
                                                        std::function<void(bool)> block) {
  LANTREL_DCHECK_ON(mainChecker_);
  sendText(text, std::move(block), [&](LiveServices::Success succ, LiveServices::Failure failed) {
    context_.live.sendGroupMessage(text, std::move(succ), std::move(failed));
  });
}

template <typename Send>
void LiveWindowController::sendText(const std::string& text, std::function<void(bool)> block,
                                    Send send) {
  // Only spaces: nothing goes out, and the box is emptied.
  if (onlySpaces(text)) {
    view_->setMessageText(std::string());
    return;
  }
  // The caller hears whether the line went, unless the window is gone by then.
  std::weak_ptr<int> alive = alive_;
  send(
      [alive, block] {
        if (alive.lock() && block) block(true);
      },
      [alive, block](const std::string&, std::int32_t, const std::string&) {
        if (alive.lock() && block) block(false);
      });
}

bool LiveWindowController::refuseMessageWithText(const std::string& text) {
  return hasPrefix(text, cmd::kLiveCommand);
}

// ---- chat and panels ----

void LiveWindowController::onNewTextMessageWithText(const std::string& text,
                                                    const std::string& identifier) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (refuseMessageWithText(text)) return;
  const std::optional<std::string> name = nameOf(identifier);
  insertChatLine(name ? *name + ": " + text : text, name ? std::string() : identifier, text, false);
}

std::optional<std::string> LiveWindowController::nameOf(const std::string& identifier) const {
  if (teacherInfoDic_) {
    const auto found = teacherInfoDic_->find(identifier);
    if (found != teacherInfoDic_->end()) {
      const auto name = found->second.find("teacherName");
      return name != found->second.end() ? name->second : std::string();
    }
  }
  if (studentInfoDic_) {
    const auto found = studentInfoDic_->find(identifier);
    if (found != studentInfoDic_->end()) {
      const auto name = found->second.find("studentName");
      return name != found->second.end() ? name->second : std::string();
    }
  }
  return std::nullopt;
}

void LiveWindowController::insertMessageToUIWithMessage(const std::string& line, bool ownLine) {
  LANTREL_DCHECK_ON(mainChecker_);
  insertChatLine(line, std::string(), line, ownLine);
}

void LiveWindowController::insertChatLine(const std::string& line, const std::string& unnamedSender,
                                          const std::string& text, bool ownLine) {
  if (messageCount_ < kMaxChatLines) {
    const std::string chat = view_->chatText();
    view_->setChatText(chat.empty() ? line : chat + "\n" + line);
  } else {
    view_->setChatText(line);
    messageCount_ = 0;
    chatLines_.clear();
  }
  chatLines_.push_back(ChatLine{line, unnamedSender, text});
  if (ownLine) view_->setMessageText(std::string());
  ++messageCount_;
}

void LiveWindowController::nameUnnamedLines() {
  bool renamed = false;
  for (ChatLine& line : chatLines_) {
    if (line.unnamedSender.empty()) continue;
    const std::optional<std::string> name = nameOf(line.unnamedSender);
    if (!name) continue;
    line.shown = *name + ": " + line.text;
    line.unnamedSender.clear();
    renamed = true;
  }
  if (!renamed) return;
  std::string chat;
  for (const ChatLine& line : chatLines_)
    chat = chat.empty() ? line.shown : chat + "\n" + line.shown;
  view_->setChatText(chat);
}

void LiveWindowController::onSendMessage() {
  LANTREL_DCHECK_ON(mainChecker_);
  const std::string typed = view_->messageText();
  if (typed.empty()) return;
  std::weak_ptr<int> alive = alive_;
  sendGroupTextMessageWithText(typed, [this, alive](bool ok) {
    if (!alive.lock() || !ok) return;
    insertMessageToUIWithMessage(kOwnLinePrefix + view_->messageText(), true);
  });
}

void LiveWindowController::functionAction(int tag) {
  LANTREL_DCHECK_ON(mainChecker_);
  static const char* const kTexts[] = {cmd::kRaiseHand, cmd::kAnswerA, cmd::kAnswerB, cmd::kAnswerC,
                                       cmd::kAnswerD,   cmd::kAnswerE, cmd::kAnswerF};
  static const char* const kShown[] = {"举手",   "答案 A", "答案 B", "答案 C",
                                       "答案 D", "答案 E", "答案 F"};
  const bool known = tag >= 300 && tag <= 306;
  const std::string text = known ? kTexts[tag - 300] : cmd::kAnswerG;
  const std::string shown = known ? kShown[tag - 300] : "答案 G";
  // The student sees the hand or the answer go out as a line of their own.
  std::weak_ptr<int> alive = alive_;
  sendC2CTextMessageWithUserID(roomInfo_.teacherID, text, [this, alive, shown](bool ok) {
    if (!alive.lock()) return;
    insertMessageToUIWithMessage(ok ? kOwnLinePrefix + shown : kNotSentPrefix + shown, false);
  });
  if (String::characterCount(roomInfo_.assistantID) >= 1) {
    sendC2CTextMessageWithUserID(roomInfo_.assistantID, text, nullptr);
  }
}

void LiveWindowController::changeColorAction(int tag) {
  LANTREL_DCHECK_ON(mainChecker_);
  const std::string color = tag == 400 ? "FF0000" : tag == 401 ? "FFC000" : "0000FF";
  DrawingView* board = whiteboard();
  if (!board) return;
  board->pointColor = color;
  if (!board->lineArray.empty()) board->setNeedsDisplay();
}

void LiveWindowController::initCoursewareView() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (coursewareView_) return;
  coursewareView_ = std::make_unique<CoursewareView>();
  const LiveRect book = view_->bookBounds();
  coursewareView_->initUIWithBackViewWithBackView(book.width, book.height);
  std::weak_ptr<int> alive = alive_;
  coursewareView_->drawingView->finishBlock = [this, alive](const std::string& stroke) {
    if (alive.lock()) sendGroupTextMessageWithText(stroke, nullptr);
  };
  view_->setCourseware(coursewareView_.get());
}

}  // namespace lantrel
