// A name the chunked diarizer's callers may refer to; it holds nothing.
#pragma once

namespace sonavex {

enum class CoreMLDiarizer {};

}  // namespace sonavex
