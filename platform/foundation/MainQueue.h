// The main thread's work queue: results computed on worker threads come back
// here before they touch application state. The application installs its Qt
// event-loop queue at start; tests install a scheduler they drive themselves.
#pragma once

#include <functional>

namespace platform {

class Scheduler;

// Runs `work` on the main thread (through the installed scheduler's post).
// Before anything is installed the work runs at once on the caller's thread,
// which is what a single-threaded command-line caller wants.
void postToMain(std::function<void()> work);

// Installs the scheduler whose thread is "main"; nullptr removes it. The
// caller keeps the scheduler alive while it is installed.
void installMainScheduler(Scheduler* scheduler);

}  // namespace platform
