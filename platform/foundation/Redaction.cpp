// Credentials after "Bearer" are taken as the header's token characters
// (RFC 7235's token68, which covers JWTs and opaque tokens alike). Passwords
// in addresses are found by the "scheme://" form in running text, and by the
// position of the "@" in a text that is one address.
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

bool isSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Whether text[from, colon) is a scheme: a letter, then letters, digits, "+", "-" or ".".
bool isScheme(std::string_view text, std::size_t from, std::size_t colon) {
    if (colon <= from || std::isalpha(static_cast<unsigned char>(text[from])) == 0) return false;
    for (std::size_t i = from; i < colon; ++i)
        if (!isSchemeCharacter(text[i])) return false;
    return true;
}

// The user information of an address that has a scheme: the name stays and
// the password goes. Without a name, or with an "@" that no address may hold
// there, all of it goes, since then nothing tells where a password ends. A
// name alone holds no password.
std::string maskedUserInformation(std::string_view information) {
    const auto colon = information.find(':');
    if (colon == std::string_view::npos && information.find('@') == std::string_view::npos)
        return std::string(information);
    if (colon == 0 || colon == std::string_view::npos || information.find('@') != std::string_view::npos)
        return std::string(passwordMask);
    return std::string(information.substr(0, colon + 1)).append(passwordMask);
}

// Not at "'": a password may hold one, and one shown is worse than a port
// masked together with the text after it.
bool endsAuthorityInText(char c) {
    return c == '/' || c == '?' || c == '#' || c == '"' || c == '<' || c == '>' ||
           std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string redactAddressPasswordsInText(std::string_view text) {
    static constexpr std::string_view separator = "://";
    std::string result;
    std::size_t copied = 0;
    for (std::size_t found = text.find(separator); found != std::string_view::npos;
         found = text.find(separator, found + separator.size())) {
        std::size_t schemeStart = found;
        while (schemeStart > 0 && isSchemeCharacter(text[schemeStart - 1])) --schemeStart;
        while (schemeStart < found && std::isalpha(static_cast<unsigned char>(text[schemeStart])) == 0) ++schemeStart;
        if (!isScheme(text, schemeStart, found)) continue;
        const std::size_t begin = found + separator.size();
        std::size_t end = begin;
        while (end < text.size() && !endsAuthorityInText(text[end])) ++end;
        const auto at = text.substr(begin, end - begin).rfind('@');
        if (at == std::string_view::npos) continue;
        result.append(text.substr(copied, begin - copied)).append(maskedUserInformation(text.substr(begin, at)));
        copied = begin + at;
    }
    if (copied == 0) return std::string(text);
    return result.append(text.substr(copied));
}

}  // namespace

std::optional<UserInformation> addressUserInformation(std::string_view address) {
    const auto firstAt = address.find('@');
    if (firstAt == std::string_view::npos) return std::nullopt;
    const auto slashes = address.find("//");
    const std::size_t begin = slashes != std::string_view::npos && slashes < firstAt ? slashes + 2 : 0;
    const auto end = address.find_first_of("/?#", begin);
    const auto at = address.substr(begin, end == std::string_view::npos ? end : end - begin).rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    return UserInformation{begin, begin + at};
}

std::string redactAddressPassword(std::string_view address) {
    // The whole text is one address, so its user information runs up to its
    // last "@", whatever comes before: a password may hold "/", "?" or "#".
    const auto at = address.rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    const auto separator = address.find("://");
    // "scheme://" from the very start: the address can be read, and the name is kept.
    const bool readable = separator != std::string_view::npos && separator + 3 <= at && isScheme(address, 0, separator);
    const std::size_t begin = readable ? separator + 3 : 0;
    const auto text = address.substr(begin, at - begin);
    return std::string(address.substr(0, begin))
        .append(readable ? maskedUserInformation(text) : std::string(passwordMask))
        .append(address.substr(at));
}

std::string redactCredentials(std::string_view text, std::span<const std::string> secrets) {
    std::string result(text);
    // Secrets first: a token inside a "Bearer" header is then redacted whole
    // even where it holds characters the header's syntax does not allow.
    for (const auto& secret : secrets)
        if (secret.size() >= shortestSecret) replaceAll(result, secret);
    return redactAddressPasswordsInText(redactBearerCredentials(result));
}

}  // namespace platform
