// The values the web service hands back to the application: sign-in results,
// the user's profile, device-code answers, live suggestions, notes, cloud
// dictionary entries, knowledge documents and the dashboard. Reading is
// lenient: each field is taken on its own and a missing or mistyped member
// gives the field's default, never an error.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace rilo {

struct AuthResponse {
    std::string token;
    std::string userId;
    std::string email;
    std::string fullName;
    bool requiresVerification = false;
    bool operator==(const AuthResponse&) const = default;
};

struct UserProfile {
    std::string userId;
    std::string email;
    std::string fullName;
    bool operator==(const UserProfile&) const = default;
};

// A code the user enters on the service's verification page.
struct DeviceCode {
    std::string code;
    std::string verifyUrl;
    long expiresIn = 600;  // seconds
    bool operator==(const DeviceCode&) const = default;
};

struct DevicePollResult {
    enum class Status { pending, approved, expired };
    Status status = Status::pending;
    std::optional<std::string> token;
    std::optional<std::string> email;
    std::optional<std::string> fullName;
    bool operator==(const DevicePollResult&) const = default;
};

struct LiveAssistResult {
    std::string type = "idle";
    std::string content;
    double confidence = 0;
    bool competitorMentioned = false;
    std::vector<std::string> sources;
    std::string source = "ai";
    // Worth showing: not idle, some content, and confidence above 0.1.
    [[nodiscard]] bool isActionable() const;
    bool operator==(const LiveAssistResult&) const = default;
};

struct NoteItem {
    std::string id;
    std::string title = "Untitled";
    std::string participant;
    std::string createdAt;  // the service's text, not parsed
    bool operator==(const NoteItem&) const = default;
};

struct DictionaryItem {
    std::string id;
    std::string category = "spelling";
    std::string label;
    std::optional<std::string> value;
    bool operator==(const DictionaryItem&) const = default;
};

struct KnowledgeDoc {
    std::string id;
    std::string title;
    std::optional<std::string> sourceUrl;
    std::string contentType = "text";
    std::string createdAt;
    bool operator==(const KnowledgeDoc&) const = default;
};

// The outcome of a note upload: the new note's identifier, or none, and the
// HTTP status the service answered with, which says why there is none.
struct NoteCreation {
    std::optional<std::string> id;
    long status = 0;
    bool operator==(const NoteCreation&) const = default;
};

struct DashboardData {
    std::vector<NoteItem> recentNotes;
    bool operator==(const DashboardData&) const = default;
};

void from_json(const nlohmann::json& json, LiveAssistResult& result);
void from_json(const nlohmann::json& json, NoteItem& note);
void from_json(const nlohmann::json& json, DictionaryItem& item);
void from_json(const nlohmann::json& json, KnowledgeDoc& doc);

// Lenient member readers shared by the client's answer handling: a member
// counts only when its JSON type matches.
[[nodiscard]] std::optional<std::string> stringMember(const nlohmann::json& object, const char* key);
// An integral JSON number (7 or 7.0), nothing else.
[[nodiscard]] std::optional<long long> integerMember(const nlohmann::json& object, const char* key);
// Any JSON number.
[[nodiscard]] std::optional<double> numberMember(const nlohmann::json& object, const char* key);

}  // namespace rilo
