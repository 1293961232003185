// What a segmentation chunk handler answers after each window: keep handing
// over chunks, or hand over no further one (segmentation itself goes on).
#pragma once

namespace sonavex {

enum class SegmentationChunkContinuation { proceed, stop };

}  // namespace sonavex
