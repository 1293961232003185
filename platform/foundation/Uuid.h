// Identifiers of records, sessions and temporary files: random version-4 UUIDs
// whose canonical text is upper case, the form the store and the web service use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Uuid {
public:
    // A fresh random identifier.
    Uuid();
    static Uuid random() { return Uuid(); }
    // Accepts the 36-character 8-4-4-4-12 form in either case; anything else gives nothing.
    static std::optional<Uuid> fromString(std::string_view text);
    static Uuid fromBytes(const std::array<std::uint8_t, 16>& bytes);

    // Canonical upper-case text, 36 characters.
    [[nodiscard]] std::string uuidString() const;
    [[nodiscard]] const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;

private:
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace platform

template <>
struct std::hash<platform::Uuid> {
    std::size_t operator()(const platform::Uuid& id) const noexcept;
};
