#pragma once
// A top-level task that drives one child task to its end and then hands it to `on_done`, on
// the user's "Task" thread, just before the driver (and the child with it) is freed.

#include <functional>
#include <string>
#include <utility>

#include "imcore/src/tasks/task.h"

namespace imcore::testing {

template <typename Child>
class ChildDriver : public IMCoreTask {
 public:
  ChildDriver(const std::string& identifier, std::function<void(Child&)> on_done)
      : IMCoreTask(identifier), child(identifier), on_done_(std::move(on_done)) {}

  int run() override {
    switch (resume_point_) {
      case 0:
        child.set_parent(this);
        resume_point_ = 5;
        [[fallthrough]];
      case 5:
        if (!child.step()) return kRunSuspended;
        if (on_done_) on_done_(child);
        return Finish();
    }
    return kRunSuspended;
  }

  Child child;

 private:
  std::function<void(Child&)> on_done_;
};

}  // namespace imcore::testing
