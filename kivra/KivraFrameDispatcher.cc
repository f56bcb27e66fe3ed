#include "kivra/KivraFrameDispatcher.h"

namespace kivra {

KivraFrameDispatcher::~KivraFrameDispatcher() { displayRunning_ = false; }

void KivraFrameDispatcher::startDisplay() {
  LANTREL_DCHECK_ON(thread_);
  displayRunning_ = true;
}

void KivraFrameDispatcher::stopDisplay() {
  LANTREL_DCHECK_ON(thread_);
  displayRunning_ = false;
}

bool KivraFrameDispatcher::isStartRender() const {
  LANTREL_DCHECK_ON(thread_);
  return displayRunning_;
}

std::vector<std::shared_ptr<KivraRenderView>> KivraFrameDispatcher::removeAllRenderViews() {
  LANTREL_DCHECK_ON(thread_);
  std::vector<std::shared_ptr<KivraRenderView>> views;
  views.reserve(renderViews_.size());
  for (auto& [key, view] : renderViews_) views.push_back(std::move(view));
  renderViews_.clear();
  return views;
}

}  // namespace kivra
