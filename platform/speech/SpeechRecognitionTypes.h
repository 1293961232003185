// The vocabulary shared by the platform speech recogniser and its callers:
// authorisation states, results, errors and the result handler of a task.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace platform {

enum class SpeechAuthorizationStatus { notDetermined = 0, denied = 1, restricted = 2, authorized = 3 };

// "notDetermined", "denied", "restricted" or "authorized".
[[nodiscard]] std::string description(SpeechAuthorizationStatus status);

// One hypothesis of a recognition task: its best transcription and whether the
// task has finished with it.
struct SpeechRecognitionResult {
    std::string formattedString;
    bool isFinal = false;
};

// An error of a recognition task, with a numeric code within a domain.
class SpeechRecognitionError : public std::exception {
public:
    static constexpr const char* domainName = "SpeechRecognition";
    // The recording held no speech that could be recognised.
    static constexpr long noSpeechDetected = 1110;
    // The audio could not be read.
    static constexpr long audioUnreadable = 1101;
    // The recogniser could not be started or failed while decoding.
    static constexpr long recognizerFailed = 1700;

    SpeechRecognitionError(long code, std::string description, std::string domain = domainName)
        : code_(code), domain_(std::move(domain)), description_(std::move(description)) {}

    [[nodiscard]] long code() const noexcept { return code_; }
    [[nodiscard]] const std::string& domain() const noexcept { return domain_; }
    [[nodiscard]] const std::string& localizedDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    long code_;
    std::string domain_;
    std::string description_;
};

// Called by a task with a result, an error, or both (the text so far of a task
// that failed). Runs on the task's own thread.
using SpeechRecognitionHandler =
    std::function<void(const std::optional<SpeechRecognitionResult>&, const std::optional<SpeechRecognitionError>&)>;

}  // namespace platform
