// Version comparison: dot-separated parts, each a number and an optional
// suffix; missing parts count as zero and a suffix marks a pre-release.
#include "RiloApp/update/SoftwareVersion.h"

#include <cctype>
#include <string>
#include <vector>

namespace rilo {

namespace {

struct Part {
    unsigned long long number = 0;
    std::string suffix;
};

std::vector<Part> partsOf(std::string_view version) {
    std::vector<Part> parts;
    std::size_t position = 0;
    while (position <= version.size()) {
        const auto end = std::min(version.find('.', position), version.size());
        const auto text = version.substr(position, end - position);
        Part part;
        std::size_t digits = 0;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
            // Absurdly long numbers saturate instead of wrapping around.
            if (part.number < 100000000000000000ULL)
                part.number = part.number * 10 + static_cast<unsigned long long>(text[digits] - '0');
            ++digits;
        }
        part.suffix = std::string(text.substr(digits));
        parts.push_back(std::move(part));
        position = end + 1;
    }
    while (parts.size() > 1 && parts.back().number == 0 && parts.back().suffix.empty()) parts.pop_back();
    return parts;
}

}  // namespace

int compareVersions(std::string_view left, std::string_view right) {
    const auto a = partsOf(left);
    const auto b = partsOf(right);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const Part x = i < a.size() ? a[i] : Part{};
        const Part y = i < b.size() ? b[i] : Part{};
        if (x.number != y.number) return x.number < y.number ? -1 : 1;
        if (x.suffix != y.suffix) {
            // A release ("") comes after its pre-releases ("b1", "-rc2").
            if (x.suffix.empty()) return 1;
            if (y.suffix.empty()) return -1;
            return x.suffix < y.suffix ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace rilo
