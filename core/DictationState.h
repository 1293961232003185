// The shared, small set of phases of one dictation; the error phase carries
// its message. The dictation controller publishes its own, larger set.
#pragma once

#include <string>
#include <utility>

namespace rilo {

class DictationState {
public:
    enum class Kind { idle, recording, transcribing, polishing, injecting, error };

    static DictationState idle() { return DictationState(Kind::idle, {}); }
    static DictationState recording() { return DictationState(Kind::recording, {}); }
    static DictationState transcribing() { return DictationState(Kind::transcribing, {}); }
    static DictationState polishing() { return DictationState(Kind::polishing, {}); }
    static DictationState injecting() { return DictationState(Kind::injecting, {}); }
    static DictationState error(std::string message) { return DictationState(Kind::error, std::move(message)); }

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The error's message; empty for every other phase.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

    // Same phase and, for errors, canonically equivalent messages.
    bool operator==(const DictationState& other) const;

private:
    DictationState(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

}  // namespace rilo
