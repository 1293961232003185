// One value bound to a "?" placeholder. The application's value kinds convert
// to the store's encodings here, once: identifiers as upper-case text, times as
// UTC text, flags as 0 or 1, an absent optional text as NULL.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/Uuid.h"
#include "storage/DatabaseDateFormat.h"

namespace rilo {

class DatabaseValue {
public:
    using Storage = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

    DatabaseValue(std::nullptr_t = nullptr) : storage_(nullptr) {}
    DatabaseValue(std::int64_t value) : storage_(value) {}
    DatabaseValue(int value) : storage_(static_cast<std::int64_t>(value)) {}
    DatabaseValue(bool value) : storage_(static_cast<std::int64_t>(value ? 1 : 0)) {}
    DatabaseValue(double value) : storage_(value) {}
    DatabaseValue(std::string value) : storage_(std::move(value)) {}
    DatabaseValue(std::string_view value) : storage_(std::string(value)) {}
    DatabaseValue(const char* value) : storage_(std::string(value)) {}
    DatabaseValue(const std::optional<std::string>& value) {
        if (value) storage_ = *value;
    }
    DatabaseValue(const platform::Uuid& id) : storage_(id.uuidString()) {}
    DatabaseValue(std::chrono::system_clock::time_point time) : storage_(databaseDateText(time)) {}

    [[nodiscard]] const Storage& storage() const noexcept { return storage_; }

private:
    Storage storage_;
};

using StatementArguments = std::vector<DatabaseValue>;

}  // namespace rilo
