// Ends the event loop on SIGTERM and SIGINT, so that a session's log-out or a
// Ctrl+C in the terminal takes the application down in order, like "Quit
// Wrenly". The signal handler only writes one byte to a pipe; the quitting
// happens in the event loop.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace rilo {

class QuitOnSignals {
public:
    // One instance per process, made on the main thread after the QApplication.
    explicit QuitOnSignals(std::function<void()> quit);
    ~QuitOnSignals();
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace rilo
