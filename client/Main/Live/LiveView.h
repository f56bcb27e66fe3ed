#pragma once
// What the live classroom controller asks of its window (LiveWindowWidget in the program, a
// recording fake in tests). Main thread.

#include <functional>
#include <memory>
#include <string>

#include "client/Live/LiveServices.h"
#include "client/Main/App/Views.h"

namespace lantrel {

class CoursewareView;
class LiveWindowController;

// The window's video containers.
enum class LiveContainer { kFirstCamera, kSecondCamera, kThirdCamera, kMaxCamera, kShareScreen };

// Where render views go: containers of a known size, views placed in and taken out of them.
class RenderViewHost {
 public:
  virtual ~RenderViewHost() = default;
  // (0, 0, width, height) of the container.
  virtual LiveRect containerBounds(LiveContainer container) const = 0;
  // Adds the view to the container (taking it out of any other first).
  virtual void addRenderView(LiveContainer container, const std::shared_ptr<RenderView>& view) = 0;
  // Takes the view out of its container; nothing when it is in none.
  virtual void removeFromSuperview(const std::shared_ptr<RenderView>& view) = 0;
};

// Status elements whose visibility the controller sets.
enum class LiveElement {
  kIconImage,
  kWaiting,
  kMessage,  // the chat transcript and the input bar
  kFunction,
  kColorSet,
  kShareScreen,
};

class LiveView : public WindowView, public RenderViewHost {
 public:
  virtual void setController(LiveWindowController* controller) = 0;
  virtual void setTitle(const std::string& title) = 0;
  // Styling; the class label reads `classLabel`.
  virtual void initUI(const std::string& classLabel) = 0;
  virtual void setVisible(LiveElement element, bool visible) = 0;
  // The board: the widget paints the model and feeds it mouse points until `setCourseware(null)`.
  virtual void setCourseware(CoursewareView* courseware) = 0;
  // The book view's size, where the courseware lives.
  virtual LiveRect bookBounds() const = 0;
  virtual std::string chatText() const = 0;
  virtual void setChatText(const std::string& text) = 0;  // scrolled to its end
  virtual std::string messageText() const = 0;
  virtual void setMessageText(const std::string& text) = 0;
  // A line over the class saying what keeps it from running (the room lost, the teacher gone);
  // empty takes it away.
  virtual void setNotice(const std::string& text) = 0;
  // Marks the camera picture of `identifier` as standing still (the room lost, the teacher away,
  // no new frame), on the container that holds it now or later, and nowhere while it is not
  // placed; empty takes the mark away.
  virtual void markStillPicture(const std::string& identifier) = 0;
  // An alert with one button as a sheet on the window, with the error icon when `critical` (else
  // the information icon); `done` runs once it ends.
  virtual void showSheet(const std::string& message, const std::string& button, bool critical,
                         std::function<void()> done) = 0;
};

}  // namespace lantrel
