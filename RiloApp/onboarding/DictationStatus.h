// Where the practice dictation stands, as the practice steps show it. Only a
// finished attempt and an error carry a text: the transcript, or the message
// for the user. Two statuses are equal when their case and text are.
#pragma once

#include <ostream>
#include <string>
#include <utility>

namespace rilo {

class DictationStatus {
public:
    enum class Kind { idle, settingUp, ready, recording, transcribing, done, error };

    DictationStatus() = default;
    [[nodiscard]] static DictationStatus idle() { return DictationStatus(Kind::idle); }
    [[nodiscard]] static DictationStatus settingUp() { return DictationStatus(Kind::settingUp); }
    [[nodiscard]] static DictationStatus ready() { return DictationStatus(Kind::ready); }
    [[nodiscard]] static DictationStatus recording() { return DictationStatus(Kind::recording); }
    [[nodiscard]] static DictationStatus transcribing() { return DictationStatus(Kind::transcribing); }
    [[nodiscard]] static DictationStatus done(std::string text) { return {Kind::done, std::move(text)}; }
    [[nodiscard]] static DictationStatus error(std::string text) { return {Kind::error, std::move(text)}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The transcript of `done` or the message of `error`; empty otherwise.
    [[nodiscard]] const std::string& text() const { return text_; }

    bool operator==(const DictationStatus&) const = default;

private:
    explicit DictationStatus(Kind kind) : kind_(kind) {}
    DictationStatus(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_ = Kind::idle;
    std::string text_;
};

std::ostream& operator<<(std::ostream& out, const DictationStatus& status);

}  // namespace rilo
