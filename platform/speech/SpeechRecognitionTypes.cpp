// Texts of the recogniser's authorisation states, as the log shows them.
#include "platform/speech/SpeechRecognitionTypes.h"

namespace platform {

std::string description(SpeechAuthorizationStatus status) {
    switch (status) {
        case SpeechAuthorizationStatus::notDetermined: return "notDetermined";
        case SpeechAuthorizationStatus::denied: return "denied";
        case SpeechAuthorizationStatus::restricted: return "restricted";
        case SpeechAuthorizationStatus::authorized: return "authorized";
    }
    return "notDetermined";
}

}  // namespace platform
