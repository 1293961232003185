#include <gtest/gtest.h>

#include <string>

#include "Sonavex/tts/kokoro/KokoroSynthesizer.h"

namespace sonavex {
namespace {

platform::MLModelDescription describing(const std::string& inputs) {
    return platform::MLModelDescription::fromJsonText(
        R"({"inputs": [)" + inputs + R"(], "outputs": [{"name": "audio", "dataType": "Float32", "shape": [1, 8]}]})",
        "test");
}

TEST(KokoroSynthesizer, DeclaredInputSizesOrTheDefaults) {
    struct Case {
        std::string inputs;
        std::int64_t tokens;
        std::int64_t reference;
    };
    const Case cases[] = {
        {R"({"name": "input_ids", "dataType": "Int32", "shape": [1, 64]},
            {"name": "ref_s", "dataType": "Float32", "shape": [1, 128]})",
         64, 128},
        // Neither input declared: an unrelated one does not count.
        {R"({"name": "x", "dataType": "Float32", "shape": [1, 32]})", 124, 256},
        // One dimension only.
        {R"({"name": "input_ids", "dataType": "Int32", "shape": [64]},
            {"name": "ref_s", "dataType": "Float32", "shape": [128]})",
         124, 256},
        // A last dimension of zero.
        {R"({"name": "input_ids", "dataType": "Int32", "shape": [1, 0]},
            {"name": "ref_s", "dataType": "Float32", "shape": [1, 0]})",
         124, 256},
        // Higher ranks give their last dimension.
        {R"({"name": "input_ids", "dataType": "Int32", "shape": [1, 1, 510]},
            {"name": "ref_s", "dataType": "Float32", "shape": [2, 1, 512]})",
         510, 512},
    };
    for (const Case& c : cases) {
        const auto description = describing(c.inputs);
        EXPECT_EQ(KokoroSynthesizer::inferTokenLength(description), c.tokens) << c.inputs;
        EXPECT_EQ(KokoroSynthesizer::refDim(description), c.reference) << c.inputs;
    }
}

}  // namespace
}  // namespace sonavex
