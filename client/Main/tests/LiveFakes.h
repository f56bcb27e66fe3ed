/*
 * Lets tests drive a live window controller and read back what it asked for. A request writes its
 * line to `calls` and settles its outcome at once; its callback then goes to `answer`, which posts
 * it on the loop or keeps it for `releaseAnswers`. Push starts have a hold and a release of their
 * own. Messages go the other way, from `arrive` to a weakly held listener, or into `heldMessages`
 * until one is set. The view writes its state into a shared `LiveLog`, which a test can go on
 * reading after the view is gone. Outcomes and holds must be set before the call they are to
 * affect.
 */
#pragma once
// The recording fake of the port's room, dispatcher and messaging operations (answers on the
// loop after the call returns, or when the test releases the ones it holds; at most 10 render
// views keyed by identifier and type), and a recording live window view.

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/Live/LiveServices.h"
#include "client/Main/App/Views.h"
#include "client/Main/Live/LiveView.h"
#include "client/Main/View/LiveView/LiveNumber.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"

namespace lantrel::fakes {

// Owns the widget it is given: when the last reference to the view goes, the widget is deleted
// with it.
class FakeRenderView : public RenderView {
 public:
  FakeRenderView(std::string id, int type, LiveRect frame, QWidget* widget)
      : id_(std::move(id)), type_(type), frame_(frame), widget_(widget) {}
  ~FakeRenderView() override { delete widget_.data(); }
  const std::string& identifier() const override { return id_; }
  int srcType() const override { return type_; }
  LiveRect frame() const override { return frame_; }
  QWidget* widget() override { return widget_.data(); }

 private:
  std::string id_;
  int type_;
  LiveRect frame_;
  // Becomes null by itself if a Qt parent deletes the widget first; the destructor then deletes
  // null, which does nothing, and `widget` returns null instead of a dangling pointer.
  QPointer<QWidget> widget_;
};

class RecordingLiveServices : public LiveServices {
 public:
  static constexpr size_t kMaxRenderViews = 10;
  explicit RecordingLiveServices(platform::MainLoop& loop) : loop_(loop) {}

  // Every call, in order ("joinRoom 1234", "enableMic 0", "sendGroup <text>" ...).
  std::vector<std::string> calls;
  // Operations (by the first word of their call line) that answer with a failure.
  std::set<std::string> failing;
  // Operations (named so too) whose answers wait, in the order asked, until `releaseAnswers`.
  std::set<std::string> holding;
  // Outcomes of the next joins (front first; empty: success).
  std::deque<bool> joinOutcomes;
  std::vector<RoomOption> joinOptions;
  // Returned as it stands by `getIMGroupId`. `LiveRig::fromTeacher` dereferences it, so it must
  // hold a value there.
  std::optional<std::string> groupId = std::string("@TGS#class-group");
  // Channel of the next push start, used up even by a refused one: if the first start fails, the
  // second succeeds with 71.
  std::int64_t nextChannel = 70;
  // Messages that came while no listener was set, for the next one (as the port promises).
  std::vector<LiveMessage> heldMessages;
  // Separate from `holding`, which `startPushStream` does not look at. `afterAnswers` checks
  // `heldAnswers` alone, so a held push does not delay its job.
  bool holdPush = false;
  std::vector<std::function<void()>> heldPushes;
  std::vector<std::string> sentGroup;
  std::vector<std::pair<std::string, std::string>> sentC2C;
  // Weak, so the fake does not keep the listener alive; a destroyed one counts as none in
  // `arrive`.
  std::weak_ptr<LiveMessageListener> messageListener;
  std::weak_ptr<LiveUserStatusListener> userStatusListener;
  std::map<std::string, std::shared_ptr<RenderView>> renderViews;
  // Makes the widget of a new render view (none when unset).
  std::function<QWidget*(const std::string& id, int type)> makeWidget;

  size_t count(const std::string& prefix) const {
    size_t n = 0;
    // Matches at the start of the line only: "enableMic" counts switching on and off, "enableMic
    // 0" just the switching off.
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  void joinRoom(std::int32_t roomId, const RoomOption& option, Success succ,
                Failure failed) override {
    calls.push_back("joinRoom " + std::to_string(roomId));
    joinOptions.push_back(option);
    bool ok = true;
    // Taken at the call, not when the answer runs. With {false, true} the first join fails, the
    // second succeeds, and the third finds the queue empty and succeeds. `failing` has no say
    // here.
    if (!joinOutcomes.empty()) {
      ok = joinOutcomes.front();
      joinOutcomes.pop_front();
    }
    answer("joinRoom", ok, std::move(succ), std::move(failed));
  }
  void quitRoom(Success succ, Failure failed) override {
    calls.push_back("quitRoom");
    answer("quitRoom", !failing.count("quitRoom"), std::move(succ), std::move(failed));
  }
  void enableCamera(std::int32_t pos, bool enable, Success succ, Failure failed) override {
    calls.push_back("enableCamera " + std::to_string(pos) + " " + std::to_string(enable));
    answer("enableCamera", !failing.count("enableCamera"), std::move(succ), std::move(failed));
  }
  void enableMic(bool enable, Success succ, Failure failed) override {
    calls.push_back("enableMic " + std::to_string(enable));
    answer("enableMic", !failing.count("enableMic"), std::move(succ), std::move(failed));
  }
  void enableScreenShare(bool enable, Success succ, Failure failed) override {
    calls.push_back("enableScreenShare " + std::to_string(enable));
    answer("enableScreenShare", !failing.count("enableScreenShare"), std::move(succ),
           std::move(failed));
  }
  void requestViewList(const std::vector<std::string>& ids, const std::vector<int>& types,
                       Success succ, Failure failed) override {
    std::string line = "requestViewList";
    // Pairs the lists by index, so `types` needs at least as many entries as `ids`; ids {a, b}
    // with types {1, 2} give "requestViewList a:1 b:2".
    for (size_t i = 0; i < ids.size(); ++i) line += " " + ids[i] + ":" + std::to_string(types[i]);
    calls.push_back(line);
    answer("requestViewList", true, std::move(succ), std::move(failed));
  }
  bool setBeauty(float level) override {
    calls.push_back("setBeauty " + writeLiveNumber(level));
    return true;
  }
  bool setWhite(float level) override {
    calls.push_back("setWhite " + writeLiveNumber(level));
    return true;
  }
  std::optional<std::string> getIMGroupId() override { return groupId; }
  void startPushStream(const PushOption& o, PushSuccess succ, Failure failed) override {
    calls.push_back("startPushStream " + o.channelName + " " + std::to_string(o.encodeType) + " " +
                    std::to_string(o.isAudioPush) + " " + std::to_string(o.recrodFileType));
    const bool ok = !failing.count("startPushStream");
    const std::int64_t channel = nextChannel++;
    // Carries copies of the outcome and the callbacks, so the same job can be kept in `heldPushes`
    // or posted; either way nothing is called back before this method returns.
    auto run = [ok, channel, succ, failed] {
      if (ok)
        succ(channel);
      else
        failed("KivraSDK", 8021, "refused");
    };
    if (holdPush) {
      heldPushes.push_back(run);
    } else {
      loop_.post(run);
    }
  }
  void stopPushStreams(const std::vector<std::int64_t>& ids, Success succ,
                       Failure failed) override {
    std::string line = "stopPushStreams";
    for (auto id : ids) line += " " + std::to_string(id);
    calls.push_back(line);
    answer("stopPushStreams", true, std::move(succ), std::move(failed));
  }
  // The end's wait answers at once with these as the requests left unanswered; what waits in
  // `afterAnswers` runs before it returns.
  std::vector<std::string> unansweredAtEnd;
  std::vector<std::string> awaitAnswers(std::chrono::milliseconds within) override {
    // The time is only recorded; nothing waits for it. Held answers stay in `heldAnswers`, where a
    // later `releaseAnswers` still delivers them.
    calls.push_back("awaitAnswers " + std::to_string(within.count()));
    runWaiting();
    return unansweredAtEnd;
  }
  void sendC2CMessage(const std::string& user, const std::string& text, Success succ,
                      Failure failed) override {
    calls.push_back("sendC2C " + user + " " + text);
    sentC2C.push_back({user, text});
    // An empty user is refused even if `failing` does not name the operation. The pair is stored
    // before that, so `sentC2C` lists attempts, not deliveries.
    answer("sendC2C", !failing.count("sendC2C") && !user.empty(), std::move(succ),
           std::move(failed));
  }
  void sendGroupMessage(const std::string& text, Success succ, Failure failed) override {
    calls.push_back("sendGroup " + text);
    sentGroup.push_back(text);
    answer("sendGroup", !failing.count("sendGroup"), std::move(succ), std::move(failed));
  }
  // Identifier "10086" with type 2 gives "10086$#$2", so one identifier can have a separate view
  // for each type.
  static std::string key(const std::string& id, int type) {
    return id + "$#$" + std::to_string(type);
  }
  std::shared_ptr<RenderView> getRenderView(const std::string& id, int type) override {
    const auto found = renderViews.find(key(id, type));
    return found == renderViews.end() ? nullptr : found->second;
  }
  std::shared_ptr<RenderView> addRenderAt(const LiveRect& frame, const std::string& id,
                                          int type) override {
    calls.push_back("addRenderAt " + id + " " + std::to_string(type));
    // Looked up before the limit is checked, so a repeated request gets its view back even when
    // the map is full; the new `frame` is then ignored.
    if (auto existing = getRenderView(id, type)) return existing;
    // Returns before `makeWidget` is called, so a refused view leaves no widget without an owner.
    if (renderViews.size() >= kMaxRenderViews) return nullptr;
    auto view = std::make_shared<FakeRenderView>(id, type, frame,
                                                 makeWidget ? makeWidget(id, type) : nullptr);
    renderViews[key(id, type)] = view;
    return view;
  }
  std::shared_ptr<RenderView> removeRenderViewFor(const std::string& id, int type) override {
    calls.push_back("removeRenderViewFor " + id + " " + std::to_string(type));
    // Fetched before the erase, so the returned pointer keeps the view alive for the caller; an
    // unknown pair gives null and erases nothing.
    auto view = getRenderView(id, type);
    renderViews.erase(key(id, type));
    return view;
  }
  std::vector<std::shared_ptr<RenderView>> removeAllRenderViews() override {
    calls.push_back("removeAllRenderViews");
    std::vector<std::shared_ptr<RenderView>> all;
    // Follows the order of the render keys, not the order of adding. The copied pointers keep the
    // views alive past the `clear`.
    for (auto& [k, v] : renderViews) all.push_back(v);
    renderViews.clear();
    return all;
  }
  void installVideoForwarding() override { calls.push_back("installVideoForwarding"); }
  // Frames forwarded so far, by render key (as `key`).
  std::map<std::string, std::uint64_t> frames;
  std::uint64_t framesReceived(const std::string& id, int type) override {
    const auto found = frames.find(key(id, type));
    return found == frames.end() ? 0 : found->second;
  }
  void setMessageListener(std::weak_ptr<LiveMessageListener> l) override {
    calls.push_back("setMessageListener");
    messageListener = std::move(l);
    if (heldMessages.empty()) return;
    // Posted, so the listener is not called from inside its own registration. The turn looks the
    // listener up again: a replacement set meanwhile gets the messages, and if none is alive they
    // stay held.
    loop_.post([this] {
      auto listener = messageListener.lock();
      if (!listener || heldMessages.empty()) return;
      std::vector<LiveMessage> held;
      // Emptied before the callback, so a listener that calls back into the fake cannot be given
      // the same messages twice.
      held.swap(heldMessages);
      listener->onNewMessage(held);
    });
  }
  // Messages coming in: to the listener (after what is still held for it, as the port
  // promises), or held for the next one while none is set.
  void arrive(const std::vector<LiveMessage>& messages) {
    if (auto listener = messageListener.lock()) {
      // With message a held and b arriving, the listener gets {a, b} in one call before `arrive`
      // returns; a delivery posted earlier by `setMessageListener` then finds the list empty and
      // does nothing.
      std::vector<LiveMessage> all;
      all.swap(heldMessages);
      all.insert(all.end(), messages.begin(), messages.end());
      listener->onNewMessage(all);
      return;
    }
    for (LiveMessage m : messages) {
      m.held = true;
      heldMessages.push_back(std::move(m));
    }
  }
  void setUserStatusListener(std::weak_ptr<LiveUserStatusListener> l) override {
    calls.push_back("setUserStatusListener");
    userStatusListener = std::move(l);
  }
  // With no answer held, what waits runs on the loop's next turn, after the answers already
  // posted; else once the held answers are released, at `within` on the loop's clock, or at the
  // end's wait, whichever comes first.
  void afterAnswers(std::chrono::milliseconds within, std::function<void()> then) override {
    calls.push_back("afterAnswers " + std::to_string(within.count()));
    if (heldAnswers.empty()) {
      loop_.post(std::move(then));
      return;
    }
    // `waiting` has the owning reference and the timer only a weak one, so a job already run by a
    // release or by the end's wait is gone when the timer fires and does not run twice.
    auto job = std::make_shared<std::function<void()>>(std::move(then));
    waiting.push_back(job);
    loop_.postDelayed(within, [this, weak = std::weak_ptr<std::function<void()>>(job)] {
      if (auto due = weak.lock()) runWaiting(due);
    });
  }
  void logout(Success succ, LogoutFailure fail) override {
    calls.push_back("logout");
    // Dropped at the call rather than with the answer, so a listener set right after it does not
    // receive messages held from before the logout.
    heldMessages.clear();
    loop_.post([succ, fail] {
      if (succ) succ();
      (void)fail;
    });
  }

  void releasePushes() {
    // Moved out first, so a push started from one of these callbacks while `holdPush` is on waits
    // for the next release instead of changing the list being walked.
    auto held = std::move(heldPushes);
    heldPushes.clear();
    for (auto& h : held) h();
  }
  // Answers the held requests now, in the order asked; what waited for them runs on a later turn.
  void releaseAnswers() {
    // `holding` stays as it is, so a request made from one of these answers can be held again; it
    // lands in the fresh list and waits for the next release.
    auto held = std::exchange(heldAnswers, {});
    for (auto& h : held) h();
    loop_.post([this] { runWaiting(); });
  }
  std::vector<std::function<void()>> heldAnswers;
  std::vector<std::shared_ptr<std::function<void()>>> waiting;  // jobs of `afterAnswers`

 private:
  // Runs `job` (every waiting job when null) once.
  void runWaiting(const std::shared_ptr<std::function<void()>>& job = nullptr) {
    for (;;) {
      // Searched afresh on each pass, because a job may add or remove entries and so invalidate an
      // iterator. Without `job` the front is taken until the list is empty, which includes jobs
      // added on the way.
      auto it = job ? std::find(waiting.begin(), waiting.end(), job) : waiting.begin();
      if (it == waiting.end()) return;
      // This copy keeps the function alive while it runs. The entry is erased before the call, so
      // a nested `runWaiting` cannot start it again.
      const std::shared_ptr<std::function<void()>> due = *it;
      waiting.erase(it);
      (*due)();
      if (job) return;
    }
  }
  // `ok` and the hold are both decided at the request: changing `failing` or `holding` later does
  // not alter or free an answer already kept. Either callback may be null.
  void answer(const char* op, bool ok, Success succ, Failure failed) {
    auto run = [ok, succ = std::move(succ), failed = std::move(failed)] {
      if (ok) {
        if (succ) succ();
      } else if (failed) {
        failed("KivraSDK", 8005, "refused");
      }
    };
    if (holding.count(op) != 0) {
      heldAnswers.push_back(std::move(run));
      return;
    }
    loop_.post(std::move(run));
  }
  platform::MainLoop& loop_;
};

// What the fake live window records.
struct LiveLog {
  WindowId id = 0;
  LiveWindowController* controller = nullptr;
  std::string title;
  std::string classLabel;
  bool visible = false;
  bool closed = false;
  bool hud = false;
  int initUI = 0;
  std::map<LiveElement, bool> shown;
  CoursewareView* courseware = nullptr;
  std::string chat;
  std::string message;
  std::string notice;
  std::string stillPicture;  // whose picture is marked as standing still ("" none)
  struct Sheet {
    std::string message;
    std::string button;
    std::function<void()> done;
    bool critical = false;
  };
  // Alerts and sheets together, in the order shown; alerts leave `critical` false. The view does
  // not run `done` itself, so a test calls it to act as the button.
  std::vector<Sheet> sheets;
  // Where each render view is placed (by the view's address).
  std::map<const RenderView*, LiveContainer> placed;
  // The view adds "close" and `LiveRig` adds "home", so a test can check which came first.
  std::vector<std::string> events;

  bool isShown(LiveElement e) const {
    const auto found = shown.find(e);
    return found != shown.end() && found->second;
  }
  std::optional<LiveContainer> containerOf(const std::shared_ptr<RenderView>& v) const {
    if (!v) return std::nullopt;
    const auto found = placed.find(v.get());
    if (found == placed.end()) return std::nullopt;
    return found->second;
  }
};

inline WindowId nextLiveFakeId() {
  // The function is inline, so the whole test program shares one counter and windows get differing
  // ids: 5000, 5001 and so on.
  static WindowId next = 5000;
  return next++;
}

class FakeLiveView : public LiveView {
 public:
  FakeLiveView(platform::NotificationCenter& center, std::shared_ptr<LiveLog> log)
      : center_(center), log_(std::move(log)) {
    log_->id = nextLiveFakeId();
  }
  WindowId windowId() const override { return log_->id; }
  void center() override {}
  void orderFront() override { log_->visible = true; }
  void makeKeyAndOrderFront() override { log_->visible = true; }
  void orderOut() override { log_->visible = false; }
  void close() override {
    // The log is brought up to date before the notification is posted, so an observer of it
    // already finds the window hidden and closed.
    log_->visible = false;
    log_->closed = true;
    log_->events.push_back("close");
    center_.post(kWindowWillCloseNotification, platform::Value(log_->id));
  }
  void showHUD() override { log_->hud = true; }
  void hiddenHUD() override { log_->hud = false; }
  void showAlert(const std::string& m, const std::string& b, std::function<void()> d) override {
    log_->sheets.push_back({m, b, std::move(d)});
  }
  void setController(LiveWindowController* c) override { log_->controller = c; }
  void setTitle(const std::string& t) override { log_->title = t; }
  void initUI(const std::string& label) override {
    ++log_->initUI;
    log_->classLabel = label;
  }
  void setVisible(LiveElement e, bool v) override { log_->shown[e] = v; }
  void setCourseware(CoursewareView* c) override { log_->courseware = c; }
  LiveRect bookBounds() const override { return LiveRect{0, 0, 800, 600}; }
  std::string chatText() const override { return log_->chat; }
  void setChatText(const std::string& t) override { log_->chat = t; }
  std::string messageText() const override { return log_->message; }
  void setMessageText(const std::string& t) override { log_->message = t; }
  void showSheet(const std::string& m, const std::string& b, bool critical,
                 std::function<void()> d) override {
    log_->sheets.push_back({m, b, std::move(d), critical});
  }
  void setNotice(const std::string& t) override { log_->notice = t; }
  void markStillPicture(const std::string& id) override { log_->stillPicture = id; }
  LiveRect containerBounds(LiveContainer c) const override {
    // The shared screen has a size of its own, so a frame worked out from the wrong container
    // shows up in a test.
    return c == LiveContainer::kShareScreen ? LiveRect{0, 0, 820, 560} : LiveRect{0, 0, 320, 180};
  }
  void addRenderView(LiveContainer c, const std::shared_ptr<RenderView>& v) override {
    // Adding a placed view again replaces its container, so it has one place at a time. Only the
    // address is kept: the entry does not keep the view alive and stays until
    // `removeFromSuperview`.
    log_->placed[v.get()] = c;
  }
  void removeFromSuperview(const std::shared_ptr<RenderView>& v) override {
    log_->placed.erase(v.get());
  }

 private:
  platform::NotificationCenter& center_;
  std::shared_ptr<LiveLog> log_;
};

}  // namespace lantrel::fakes
