// Who is signed in, as far as a kept meeting's owner goes: the account as the
// web service names it, when known, and the sign-in's own local identifier (a
// random value made when the user signed in and stored with the session,
// never a token). The identifier tells a meeting recorded while the account
// was unknown from one recorded by a later sign-in.
#pragma once

#include <optional>
#include <string>

namespace rilo {

struct SignInIdentity {
    std::optional<std::string> account;  // none while it cannot be known
    std::optional<std::string> signIn;
    // This start continues a stored session that had no sign-in identifier
    // yet: meetings kept from before identifiers existed, which name neither
    // an account nor a sign-in, are this session's, as they were before.
    bool takesUnmarkedMeetings = false;
    bool operator==(const SignInIdentity&) const = default;
};

}  // namespace rilo
