#pragma once
// The audio/video base library's part of the process's end (`platform::ProcessEnd`, stage
// kAvBase, after the engines and the media teardown): the shared task slots first run what is
// queued on them, while the objects that work uses are still there; then the global object table
// is torn down in its slot order, so the schedules let go of the slots; then the slots' threads
// are stopped and joined, whatever users still hold them (a context the program never ended);
// then every other thread this library started (the room network's, and any other) is waited for
// and joined. The whole waits within the end's one deadline (`ProcessEnd::sharedWait`): the one
// the media teardown's wait fixed, when it waited before, else `avbase.exit_wait_ms` of real
// time from here. A thread still running then is named in a warning line (in the engine log, in
// the product).
// After that no thread is started here any more (`xpthread_create` refuses).
//
// Registered once, by the first thread start or the table's creation, whichever comes first;
// false when the process's end is already over (the caller then starts no thread).
//
// Thread safety: any thread.

namespace morvane::av {

bool RegisterAVBaseEnd();

}  // namespace morvane::av
