// Published values notify on whatever thread assigned them, but widgets may be
// touched only on their own thread: views hop there before they change.
#pragma once

#include <QObject>
#include <functional>

namespace rilo {

// Runs `work` now when called on `context`'s thread, otherwise queued to that
// thread; queued work is dropped when `context` is gone by then.
void onWidgetThread(QObject* context, std::function<void()> work);

}  // namespace rilo
