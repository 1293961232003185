// Credentials after "Bearer" are taken as the header's token characters
// (RFC 7235's token68, which covers JWTs and opaque tokens alike).
#include "platform/foundation/Redaction.h"

#include <cctype>

namespace platform {

namespace {

constexpr std::size_t shortestSecret = 8;
constexpr std::string_view scheme = "bearer";

bool isTokenCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == '~' ||
           c == '+' || c == '/' || c == '=';
}

bool startsWithScheme(std::string_view text, std::size_t position) {
    if (text.size() - position < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[position + i])) != scheme[i]) return false;
    // "Bearer" as a word of its own, not the end of a longer one.
    return position == 0 || !isTokenCharacter(text[position - 1]);
}

std::string redactBearerCredentials(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        if (!startsWithScheme(text, position)) {
            result.push_back(text[position++]);
            continue;
        }
        std::size_t credential = position + scheme.size();
        while (credential < text.size() && (text[credential] == ' ' || text[credential] == '\t')) ++credential;
        std::size_t end = credential;
        while (end < text.size() && isTokenCharacter(text[end])) ++end;
        if (credential == position + scheme.size() || end == credential) {
            result.append(text.substr(position, scheme.size()));
            position += scheme.size();
            continue;
        }
        result.append(text.substr(position, credential - position)).append(redactedMarker);
        position = end;
    }
    return result;
}

void replaceAll(std::string& text, std::string_view secret) {
    for (std::size_t found = text.find(secret); found != std::string::npos;
         found = text.find(secret, found + redactedMarker.size()))
        text.replace(found, secret.size(), redactedMarker);
}

}  // namespace

std::string redactCredentials(std::string_view text, std::span<const std::string> secrets) {
    std::string result(text);
    // Secrets first: a token inside a "Bearer" header is then redacted whole
    // even where it holds characters the header's syntax does not allow.
    for (const auto& secret : secrets)
        if (secret.size() >= shortestSecret) replaceAll(result, secret);
    return redactBearerCredentials(result);
}

}  // namespace platform
