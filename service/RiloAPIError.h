// The failures of the web service that callers show or log: a server error
// with the status that was judged and a message, an answer that cannot be
// read, a missing session, a request body holding text that is not UTF-8, or
// a base address from the settings that is no web address (both refused
// before anything is sent). Transport failures are not wrapped in it.
#pragma once

#include <exception>
#include <span>
#include <string>

namespace rilo {

class RiloAPIError : public std::exception {
public:
    enum class Kind { serverError, invalidResponse, notAuthenticated, invalidRequestText, invalidServiceAddress };

    // `message` is the service's own "error" text or the endpoint's fixed text.
    // A server may echo credentials in it: any "Bearer" credential and each
    // of `secrets` (the session's tokens) are redacted from the description.
    static RiloAPIError serverError(long status, std::string_view message, std::span<const std::string> secrets = {});
    static RiloAPIError invalidResponse();
    static RiloAPIError notAuthenticated();
    static RiloAPIError invalidRequestText();
    // Its text is shown to the user as it is: the fix is in the settings.
    static RiloAPIError invalidServiceAddress();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The HTTP status a server error was judged by; 0 for the other kinds.
    [[nodiscard]] long status() const noexcept { return status_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    RiloAPIError(Kind kind, long status, std::string description);
    Kind kind_;
    long status_;
    std::string description_;
};

}  // namespace rilo
