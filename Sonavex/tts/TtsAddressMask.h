// Keeps web and e-mail addresses away from the wording steps of the synthesis
// front end. A number inside an address ("page=2", "user42@example.org") is
// part of a name, not a quantity, so the steps must not word it; the mask puts
// a placeholder in each address's place that no step reads, and puts the
// addresses back once the steps are done.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sonavex {

class TtsAddressMask {
public:
    // Masks the addresses of `text`, carrying `positions` (ascending bytes of
    // `text`, may be null) to the same places in the masked text. A text that
    // already holds the placeholder characters is left unmasked.
    TtsAddressMask(std::string_view text, std::vector<std::size_t>* positions);

    [[nodiscard]] const std::string& maskedText() const noexcept { return masked_; }

    // `text` (the masked text after any rewriting) with every placeholder that
    // survived put back as its address; positions carried the same way.
    [[nodiscard]] std::string restored(std::string_view text, std::vector<std::size_t>* positions) const;

private:
    std::string masked_;
    std::vector<std::string> addresses_;
};

}  // namespace sonavex
