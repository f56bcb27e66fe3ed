/*
 * Places members' camera and screen pictures with two classes that both work through a
 * LiveServices and a RenderViewHost held by reference. LiveRenderViewTool prepares the room option
 * for a join, then creates views at a container's size and adds them there; on removal the host
 * lets go of the view before LiveServices does. RenderViewManager uses computed rects instead,
 * leaves placing a new view to its caller, and keeps its own member list and view count, which
 * releaseManager resets.
 */
#include "client/Main/Live/LiveRenderViewTool.h"

#include <algorithm>

namespace lantrel {

void LiveRenderViewTool::updateRoleWithStudentDefinition(
    const std::optional<std::string>& definition) {
  role_ = definition && !definition->empty() ? "S" + *definition : "SDefault";
}

RoomOption LiveRenderViewTool::getKivraRoomOptionWithKivraVC(
    std::weak_ptr<LiveRoomListener> listener, const std::optional<std::string>& definition) {
  // Must run before role_ is read below, or the option would carry the role of an earlier call
  // (empty at first).
  updateRoleWithStudentDefinition(definition);
  RoomOption option = RoomOption::defaultHostLiveOption();
  option.authBits = 190;
  option.controlRole = role_;
  option.autoCamera = false;
  option.autoMic = false;
  option.memberStatusListener = listener;
  option.firstFrameListener = listener;
  option.videoRecvMode = 0;
  option.screenRecvMode = 0;
  return option;
}

void LiveRenderViewTool::requestCameraViewListWithUserID(const std::string& identifier) {
  // Neither answer is acted on; addRenderView goes on to create the view either way.
  live_.requestViewList(
      {identifier}, {kSrcTypeCamera}, [] {},
      [](const std::string&, std::int32_t, const std::string&) {});
}

void LiveRenderViewTool::requestScreenViewListWithUserID(const std::string& identifier) {
  live_.requestViewList(
      {identifier}, {kSrcTypeScreen}, [] {},
      [](const std::string&, std::int32_t, const std::string&) {});
}

void LiveRenderViewTool::addRenderView(const std::string& identifier, LiveContainer container,
                                       int srcType) {
  // The stream is requested only while this member has no view for the source; the steps after it
  // run in both cases.
  if (!live_.getRenderView(identifier, srcType)) {
    if (srcType == kSrcTypeCamera) {
      requestCameraViewListWithUserID(identifier);
    } else {
      requestScreenViewListWithUserID(identifier);
    }
  }
  // The view fills its container, so only the size is taken and the origin stays 0, 0.
  const LiveRect bounds = host_.containerBounds(container);
  auto view = live_.addRenderAt(LiveRect{0, 0, bounds.width, bounds.height}, identifier, srcType);
  // Without a view the container is left as it was.
  if (view) host_.addRenderView(container, view);
}

void LiveRenderViewTool::initRenderViewWithIdentifier(const std::string& identifier,
                                                      LiveContainer container) {
  // Placing a camera resets both levels to 3, replacing whatever setBeautyWithBeauty chose before;
  // the screen path leaves them alone.
  live_.setWhite(3.0f);
  live_.setBeauty(3.0f);
  addRenderView(identifier, container, kSrcTypeCamera);
}

void LiveRenderViewTool::initScreenRenderViewWithIdentifier(const std::string& identifier,
                                                            LiveContainer container) {
  addRenderView(identifier, container, kSrcTypeScreen);
}

void LiveRenderViewTool::removeRenderViewWithIdentifier(const std::string& identifier,
                                                        bool isShareScreen) {
  const int type = isShareScreen ? kSrcTypeScreen : kSrcTypeCamera;
  // Looked up before the removal below, because the host needs the view itself, not the
  // identifier.
  if (auto view = live_.getRenderView(identifier, type)) host_.removeFromSuperview(view);
  live_.removeRenderViewFor(identifier, type);
}

void LiveRenderViewTool::setBeautyWithBeauty(float b) {
  live_.setBeauty(b);
  live_.setWhite(b);
}

std::vector<std::shared_ptr<RenderView>> RenderViewManager::releaseManager() {
  upVideoMembers.clear();
  count = 0;
  // The returned pointers keep the views alive while the host lets go of them, and until the
  // caller drops the vector.
  std::vector<std::shared_ptr<RenderView>> views = live_.removeAllRenderViews();
  for (const auto& view : views) host_.removeFromSuperview(view);
  return views;
}

void RenderViewManager::removeRenderView(const std::string& identifier, int srcType) {
  // Adding appends without a duplicate check, so every entry of the member is erased here.
  upVideoMembers.erase(std::remove(upVideoMembers.begin(), upVideoMembers.end(), identifier),
                       upVideoMembers.end());
  if (auto view = live_.getRenderView(identifier, srcType)) {
    host_.removeFromSuperview(view);
    --count;
  }
}

void RenderViewManager::removeCameraRenderViewWithIdentifier(const std::string& identifier) {
  removeRenderView(identifier, kSrcTypeCamera);
}

void RenderViewManager::removeScreenRenderViewWithIdentifier(const std::string& identifier) {
  removeRenderView(identifier, kSrcTypeScreen);
}

std::shared_ptr<RenderView> RenderViewManager::addCameraRenderViewWithIdentifier(
    const std::string& identifier) {
  // The member is listed even when no view comes back; count rises only with a view.
  upVideoMembers.push_back(identifier);
  auto view = live_.addRenderAt(getCameraViewRect(), identifier, kSrcTypeCamera);
  if (view) ++count;
  return view;
}

std::shared_ptr<RenderView> RenderViewManager::addScreenRenderViewWithIdentifier(
    const std::string& identifier, double w, double h, bool isMuti) {
  // Also affects cameras added later, whose rect getCameraViewRect picks by this flag.
  isMutiRoom = isMuti;
  upVideoMembers.push_back(identifier);
  auto view = live_.addRenderAt(getSingleRenderViewRectWithSize(w, h), identifier, kSrcTypeScreen);
  if (view) ++count;
  return view;
}

bool RenderViewManager::isUpVideoWithIdentifier(const std::string& identifier) const {
  return std::find(upVideoMembers.begin(), upVideoMembers.end(), identifier) !=
         upVideoMembers.end();
}

LiveRect RenderViewManager::getCameraViewRect() const {
  return isMutiRoom ? LiveRect{300, 40, 400, 225}
                    : LiveRect{806.6666666666667, 70, 383.3333333333333, 300};
}

LiveRect RenderViewManager::getSingleRenderViewRectWithSize(double w, double h) {
  // A 800 by 600 area gives a view of 780 by 550 at 10, 20.
  return LiveRect{10, 20, w - 20, h - 50};
}

LiveRect RenderViewManager::getRenderViewRect() const {
  const int n = count;
  if (n == 0) return LiveRect{0, 0, 1150, 700};
  // The integer division changes x once per four views, while n % 4 sets y: n = 1 gives 562.5,
  // 562.5; n = 4 keeps that x with y 750; n = 5 moves x to 375 and y back to 562.5.
  return LiveRect{750 - ((n - 1) / 4 + 1) * 187.5, 750 - (n % 4) * 187.5, 250, 187.5};
}

}  // namespace lantrel
