// Collects what the speech package's loggers say while it is alive (all
// categories, or one), so that tests can check the exact messages of an
// operation.
#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sonavex/shared/AppLogger.h"

using sonavex::AppLogger;

class LogCapture {
public:
    struct Line {
        std::string category;
        AppLogger::Level level;
        std::string message;
        bool operator==(const Line&) const = default;
    };

    explicit LogCapture(std::optional<std::string> onlyCategory = std::nullopt)
        : onlyCategory_(std::move(onlyCategory)) {
        AppLogger::setObserver([this](std::string_view category, AppLogger::Level level, std::string_view message) {
            if (onlyCategory_ && category != *onlyCategory_) return;
            std::lock_guard lock(mutex_);
            lines_.push_back({std::string(category), level, std::string(message)});
        });
    }
    ~LogCapture() { AppLogger::setObserver(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<Line> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    [[nodiscard]] std::vector<std::string> messages() {
        std::vector<std::string> texts;
        for (const Line& line : lines()) texts.push_back(line.message);
        return texts;
    }
    [[nodiscard]] bool contains(AppLogger::Level level, const std::string& message) {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const Line& line) { return line.level == level && line.message == message; });
    }
    [[nodiscard]] bool contains(const std::string& message) {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    [[nodiscard]] std::size_t countStartingWith(const std::string& prefix) {
        const auto all = messages();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& text) { return text.starts_with(prefix); }));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    std::optional<std::string> onlyCategory_;
    std::mutex mutex_;
    std::vector<Line> lines_;
};
