// Thrown by long-running work when its stop token was requested: the C++ form
// of a cancelled task. Callers treat it as "stopped", never as a failure.
#pragma once

#include <stdexcept>
#include <stop_token>

namespace platform {

class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// Ends the calling loop with CancellationError when a stop was requested.
inline void checkCancellation(const std::stop_token& token) {
    if (token.stop_requested()) throw CancellationError();
}

}  // namespace platform
