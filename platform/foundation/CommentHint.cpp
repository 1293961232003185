// The hint for a "#" after a value of the settings file.
#include "platform/foundation/CommentHint.h"

namespace platform {

std::string commentHint(std::string_view value) {
    if (value.find(" #") == std::string_view::npos && value.find("\t#") == std::string_view::npos) return "";
    return "; a \"#\" after a value is part of the value: a comment there begins with \";\"";
}

}  // namespace platform
