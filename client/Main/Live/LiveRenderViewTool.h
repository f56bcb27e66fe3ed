#pragma once
// Builds the room option of a join and puts members' render views into the window's containers
// and takes them out, through the port's frame dispatcher. Lives as long as its window; main
// thread.

#include <memory>
#include <optional>
#include <string>

#include "client/Live/LiveServices.h"
#include "client/Main/Live/LiveView.h"

namespace lantrel {

class LiveRenderViewTool {
 public:
  LiveRenderViewTool(LiveServices& live, RenderViewHost& host) : live_(live), host_(host) {}

  // "S" + the definition, or "SDefault" when it is absent or empty.
  void updateRoleWithStudentDefinition(const std::optional<std::string>& definition);
  // The host preset with authority bits 190, camera and microphone off on entry, receive modes
  // 0, the control role and `listener` as member-status and first-frame listener.
  RoomOption getKivraRoomOptionWithKivraVC(std::weak_ptr<LiveRoomListener> listener,
                                           const std::optional<std::string>& studentDefinition);
  void requestCameraViewListWithUserID(const std::string& identifier);
  void requestScreenViewListWithUserID(const std::string& identifier);
  void initRenderViewWithIdentifier(const std::string& identifier, LiveContainer container);
  void initScreenRenderViewWithIdentifier(const std::string& identifier, LiveContainer container);
  void removeRenderViewWithIdentifier(const std::string& identifier, bool isShareScreen);
  void setBeautyWithBeauty(float b);

  const std::string& role() const { return role_; }

 private:
  void addRenderView(const std::string& identifier, LiveContainer container, int srcType);

  LiveServices& live_;
  RenderViewHost& host_;
  std::string role_;
};

// A fixed render-view layout and the members whose video it added. The window uses it when it
// is left (one manager per use; no shared instance). Main thread.
class RenderViewManager {
 public:
  static std::unique_ptr<RenderViewManager> shareInstance(LiveServices& live,
                                                          RenderViewHost& host) {
    return std::make_unique<RenderViewManager>(live, host);
  }
  RenderViewManager(LiveServices& live, RenderViewHost& host) : live_(live), host_(host) {}

  // Takes every view out of the dispatcher and the window and hands them to the caller, which
  // decides when they go: a view's native surface and its OpenGL context take long to destroy
  // (a software renderer finishes and joins its threads), too long for the moment of leaving.
  [[nodiscard]] std::vector<std::shared_ptr<RenderView>> releaseManager();
  void removeCameraRenderViewWithIdentifier(const std::string& identifier);
  void removeScreenRenderViewWithIdentifier(const std::string& identifier);
  std::shared_ptr<RenderView> addCameraRenderViewWithIdentifier(const std::string& identifier);
  std::shared_ptr<RenderView> addScreenRenderViewWithIdentifier(const std::string& identifier,
                                                                double w, double h, bool isMuti);
  bool isUpVideoWithIdentifier(const std::string& identifier) const;
  LiveRect getCameraViewRect() const;
  static LiveRect getSingleRenderViewRectWithSize(double w, double h);
  LiveRect getRenderViewRect() const;

  int count = 0;
  std::vector<std::string> upVideoMembers;
  bool isMutiRoom = false;

 private:
  void removeRenderView(const std::string& identifier, int srcType);

  LiveServices& live_;
  RenderViewHost& host_;
};

}  // namespace lantrel
