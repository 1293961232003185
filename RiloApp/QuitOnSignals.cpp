// The self-pipe between the signal handler and the event loop.
#include "RiloApp/QuitOnSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace rilo {

namespace {

// A signal handler can reach nothing but process-wide state: the pipe's write end.
volatile std::sig_atomic_t signalWriteEnd = -1;

void onSignal(int) {
    const int fd = signalWriteEnd;
    if (fd < 0) return;
    const char byte = 1;
    [[maybe_unused]] const auto written = write(fd, &byte, 1);
}

void install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0)
        throw std::runtime_error("Cannot create the pipe for termination signals");
    signalWriteEnd = fds_[0];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, quit = std::move(quit)] {
        char buffer[16];
        while (read(fds_[1], buffer, sizeof buffer) > 0) {
        }
        quit();
    });
    install(SIGTERM, onSignal);
    install(SIGINT, onSignal);
}

QuitOnSignals::~QuitOnSignals() {
    install(SIGTERM, SIG_DFL);
    install(SIGINT, SIG_DFL);
    signalWriteEnd = -1;
    notifier_.reset();
    close(fds_[0]);
    close(fds_[1]);
}

}  // namespace rilo
