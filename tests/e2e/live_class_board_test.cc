// The live class end to end, the teacher's board: `lantrel-peer` with its demo teacher in a
// process of its own, the client's core with its live window in this process (as
// live_class_test.cc sets them up). A student who joins in the middle of a round of the lesson
// finds the teacher's stroke and label of that round, from the class's past, where the same
// commands drew them live.
//
// Each case runs in a process of its own (the facade and the SDKs are process-wide objects).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/Main/Live/LiveWindowController.h"
#include "client/Main/Live/LiveWindowWidget.h"
#include "client/Main/View/LiveView/CoursewareView.h"
#include "client/RoomInfo.h"
#include "tests/e2e/support/LiveClassRig.h"

// A namespace of its own: the unity build compiles this file together with the other cases.
namespace live_board {
namespace {

using namespace std::chrono_literals;
using lantrel::e2e::classC201AsHomeMakesIt;
using lantrel::e2e::LiveClassFixture;

// Where the board shows the teacher's stroke and label, in the book view (the board's offset
// added): the stroke's points and the label's box.
struct BoardPlace {
  std::vector<lantrel::LivePoint> stroke;
  lantrel::LiveRect label;
};

class LiveClassBoardTest : public LiveClassFixture {
 protected:
  lantrel::CoursewareView* board() const {
    return client_->controller() ? client_->controller()->coursewareView() : nullptr;
  }
  // The round's one stroke and its label, once both are on the board.
  std::optional<BoardPlace> place() const {
    lantrel::CoursewareView* view = board();
    if (view == nullptr || !view->drawingView || !view->contentFrame) return {};
    const lantrel::DrawingView& drawing = *view->drawingView;
    const auto label = view->showTextDic.find("k1");
    if (drawing.lineArray.size() != 1 || label == view->showTextDic.end()) return {};
    BoardPlace p;
    for (const lantrel::LivePoint& q : drawing.lineArray[0]) {
      p.stroke.push_back({q.x + drawing.deviationX, q.y + drawing.deviationY});
    }
    p.label = label->second->frame;
    p.label.x += view->contentFrame->x;
    p.label.y += view->contentFrame->y;
    return p;
  }
  bool strokes(size_t n) const {
    lantrel::CoursewareView* view = board();
    return view != nullptr && view->drawingView && view->drawingView->lineArray.size() == n;
  }
  bool join() {
    client_->openLiveWindow(classC201AsHomeMakesIt(studentID_, sig_));
    lantrel::LiveWindowWidget* w = client_->window();
    return client_->pump(30s, [w] { return w->waitingView && w->waitingView->isHidden(); });
  }
};

// The student watches a round's stroke and label come live, leaves at once and joins again
// while that round is still on the board (the teacher undoes the stroke eleven lines later, at
// 1.5 s a line): the class's past draws them again, at the same place.
TEST_F(LiveClassBoardTest, AStrokeFromTheJoinsPastLandsWhereItWasDrawnLive) {
  start({{"LANTREL_SETTING_TEACHER_SCRIPT_INTERVAL_MS", "1500"}}, "/tmp/e2e_live_board");
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(join());
  // The join's past taken (it opens the page), a board without the stroke (undone or cleared),
  // then the round's stroke and label, live.
  ASSERT_TRUE(client_->pump(30s, [&] { return board() && !board()->pageUrl().empty(); }))
      << "no page from the class's past";
  ASSERT_TRUE(client_->pump(90s, [&] { return strokes(0); })) << "the board never emptied";
  std::optional<BoardPlace> live;
  ASSERT_TRUE(client_->pump(90s, [&] { return (live = place()).has_value(); }))
      << "no stroke and label drawn live";
  leaveTheClass();

  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(join()) << "the second join did not enter the room";
  std::optional<BoardPlace> past;
  ASSERT_TRUE(client_->pump(10s, [&] { return (past = place()).has_value(); }))
      << "the join's past left no stroke and label on the board";
  ASSERT_EQ(past->stroke.size(), live->stroke.size());
  for (size_t i = 0; i < live->stroke.size(); ++i) {
    EXPECT_NEAR(past->stroke[i].x, live->stroke[i].x, 0.01) << "point " << i;
    EXPECT_NEAR(past->stroke[i].y, live->stroke[i].y, 0.01) << "point " << i;
  }
  EXPECT_NEAR(past->label.x, live->label.x, 0.01);
  EXPECT_NEAR(past->label.y, live->label.y, 0.01);
}

}  // namespace
}  // namespace live_board
