// The speech package's logger: the system log underneath, and the one-line
// standard-error echo of warnings, errors and faults.
#include "Sonavex/shared/AppLogger.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/foundation/PlatformLog.h"

namespace sonavex {

namespace {

std::mutex& defaultSubsystemMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& defaultSubsystemValue() {
    static std::string value = "com.talvenor";
    return value;
}

std::mutex& observerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const AppLogger::Observer>& observerValue() {
    static std::shared_ptr<const AppLogger::Observer> value;
    return value;
}

std::shared_ptr<const AppLogger::Observer> currentObserver() {
    std::lock_guard lock(observerMutex());
    return observerValue();
}

platform::LogLevel systemLevel(AppLogger::Level level) {
    switch (level) {
        case AppLogger::Level::debug: return platform::LogLevel::debug;
        case AppLogger::Level::info: return platform::LogLevel::info;
        case AppLogger::Level::notice: return platform::LogLevel::notice;
        // Warnings share the system log's error type; only the echoed word differs.
        case AppLogger::Level::warning: return platform::LogLevel::error;
        case AppLogger::Level::error: return platform::LogLevel::error;
        case AppLogger::Level::fault: return platform::LogLevel::fault;
    }
    return platform::LogLevel::info;
}

// "HH:mm:ss.SSS" in local time.
std::string clockTime() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    const std::time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    return text;
}

// write(2) to a pipe whose reader has gone raises SIGPIPE, which would end the
// process; a log line must never do that, so the signal is held back for this
// thread during the write and a SIGPIPE it caused is swallowed.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeOnly, previousMask, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previousMask);
    const ssize_t written = ::write(fd, data, size);
    const int writeError = errno;
    if (written < 0 && writeError == EPIPE && !wasPending) {
        const timespec noWait{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    errno = writeError;
    return written;
}

}  // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) noexcept {
    if (rawValue < 0 || rawValue > 5) return std::nullopt;
    return static_cast<Level>(rawValue);
}

std::string_view AppLogger::levelWord(Level level) noexcept {
    switch (level) {
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::notice: return "NOTICE";
        case Level::warning: return "WARN";
        case Level::error: return "ERROR";
        case Level::fault: return "FAULT";
    }
    return "INFO";
}

std::string AppLogger::defaultSubsystem() {
    std::lock_guard lock(defaultSubsystemMutex());
    return defaultSubsystemValue();
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    std::lock_guard lock(defaultSubsystemMutex());
    defaultSubsystemValue() = std::move(subsystem);
}

void AppLogger::setObserver(Observer observer) {
    auto replacement = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
    std::lock_guard lock(observerMutex());
    observerValue() = std::move(replacement);
}

AppLogger::AppLogger(std::string category) : subsystem_(defaultSubsystem()), category_(std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void AppLogger::log(Level level, std::string_view message) const noexcept {
    platform::systemLog(subsystem_, category_, systemLevel(level), message);
    if (level >= Level::warning) logToConsoleSynchronously(level, category_, message);
    // Held by copy so that a concurrent setObserver cannot free it mid-call.
    if (const auto observer = currentObserver()) {
        try {
            (*observer)(category_, level, message);
        } catch (...) {
            // Logging never fails its caller.
        }
    }
}

void AppLogger::logToConsoleSynchronously(Level level, std::string_view category, std::string_view message) noexcept {
    try {
        std::string line;
        line.reserve(message.size() + category.size() + 40);
        line.append("[")
            .append(clockTime())
            .append("] [")
            .append(levelWord(level))
            .append("] [Sonavex.")
            .append(category)
            .append("] ")
            .append(message)
            .append("\n");
        if (writeWithoutSigpipe(STDERR_FILENO, line.data(), line.size()) < 0) {
            const std::string failure = std::string("Failed to write to stderr: ") + std::strerror(errno) + "\n";
            writeWithoutSigpipe(STDOUT_FILENO, failure.data(), failure.size());
        }
    } catch (...) {
        // Logging never fails its caller.
    }
}

}  // namespace sonavex
