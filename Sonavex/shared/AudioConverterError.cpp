// Descriptions of the converter's errors.
#include "Sonavex/shared/AudioConverterError.h"

namespace sonavex {

AudioConverterError AudioConverterError::conversionFailed(std::optional<std::string> underlying) {
    AudioConverterError error(Kind::conversionFailed,
                              "Audio conversion failed: " + underlying.value_or("Unknown error"));
    error.underlying_ = std::move(underlying);
    return error;
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    AudioConverterError error(Kind::sampleBufferCopyFailed,
                              "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")");
    error.status_ = status;
    return error;
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
    return {Kind::failedToCreateConverter, "Failed to create audio converter"};
}

AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return {Kind::failedToCreateBuffer, "Failed to create conversion buffer"};
}

AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return {Kind::sampleBufferFormatMissing, "Sample buffer is missing a valid audio format description."};
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return {Kind::failedToCreateSourceFormat, "Failed to create a source audio format description for CMSampleBuffer."};
}

}  // namespace sonavex
