#pragma once
// The checker of an object that lives on "harlthread". An object made there is bound to the
// run-loop thread of that name, whichever instance runs it. An object made on another thread
// (start-up code before the framework thread takes over, tests that drive a module on their
// own thread) belongs to the first thread that calls it; start-up code that calls it first
// hands it over with `ThreadChecker::detach`.
//
// Thread safety: any thread.

#include "platform/ThreadChecker.h"

namespace harl {

platform::ThreadChecker HarlThreadChecker();

}  // namespace harl
