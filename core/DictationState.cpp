// Equality of dictation phases.
#include "core/DictationState.h"

#include "core/UnicodeText.h"

namespace rilo {

bool DictationState::operator==(const DictationState& other) const {
    return kind_ == other.kind_ &&
           (kind_ != Kind::error || unicode_text::canonicallyEquivalent(message_, other.message_));
}

}  // namespace rilo
