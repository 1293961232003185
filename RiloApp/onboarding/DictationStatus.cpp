// How a practice status reads in logs and test failures.
#include "RiloApp/onboarding/DictationStatus.h"

namespace rilo {

std::ostream& operator<<(std::ostream& out, const DictationStatus& status) {
    static constexpr const char* names[] = {"idle", "settingUp", "ready", "recording", "transcribing", "done", "error"};
    out << names[static_cast<int>(status.kind())];
    if (status.kind() == DictationStatus::Kind::done || status.kind() == DictationStatus::Kind::error)
        out << "(\"" << status.text() << "\")";
    return out;
}

}  // namespace rilo
