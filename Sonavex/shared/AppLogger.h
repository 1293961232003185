// The speech package's logger. Every speech component keeps one with its own
// category; messages go to the system log, and warnings and worse are also
// echoed as one line on standard error so that they show in a terminal even
// when the system log is filtered.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sonavex {

class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    // 0 to 5 name a level; any other value names none.
    [[nodiscard]] static std::optional<Level> levelFromRawValue(int rawValue) noexcept;
    [[nodiscard]] static constexpr int rawValue(Level level) noexcept { return static_cast<int>(level); }
    // The word the echoed line carries: "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
    [[nodiscard]] static std::string_view levelWord(Level level) noexcept;

    // The subsystem of loggers made with a category alone; "com.talvenor" until a
    // host changes it. A logger keeps the value that was current when it was made.
    [[nodiscard]] static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    // Receives every message of every logger besides the system log, for
    // callers that must read what a component said (tests, a host's console).
    // One observer at a time; an empty function removes it. It runs on the
    // logging thread and must not log itself.
    using Observer = std::function<void(std::string_view category, Level level, std::string_view message)>;
    static void setObserver(Observer observer);

    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    [[nodiscard]] const std::string& subsystem() const noexcept { return subsystem_; }
    [[nodiscard]] const std::string& category() const noexcept { return category_; }

    void debug(std::string_view message) const noexcept { log(Level::debug, message); }
    void info(std::string_view message) const noexcept { log(Level::info, message); }
    void notice(std::string_view message) const noexcept { log(Level::notice, message); }
    void warning(std::string_view message) const noexcept { log(Level::warning, message); }
    void error(std::string_view message) const noexcept { log(Level::error, message); }
    void fault(std::string_view message) const noexcept { log(Level::fault, message); }

private:
    void log(Level level, std::string_view message) const noexcept;
    static void logToConsoleSynchronously(Level level, std::string_view category, std::string_view message) noexcept;

    std::string subsystem_;
    std::string category_;
};

}  // namespace sonavex
