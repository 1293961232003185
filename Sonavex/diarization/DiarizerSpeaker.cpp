#include "Sonavex/diarization/DiarizerSpeaker.h"

#include <algorithm>

namespace sonavex {

namespace {

float durationOf(const std::vector<DiarizerSegment>& segments) {
    float sum = 0;
    for (const auto& segment : segments) sum += segment.duration();
    return sum;
}

std::int64_t framesOf(const std::vector<DiarizerSegment>& segments) {
    std::int64_t sum = 0;
    for (const auto& segment : segments) sum += segment.length();
    return sum;
}

std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& segments) {
    if (segments.empty()) return std::nullopt;
    auto last = std::move(segments.back());
    segments.pop_back();
    return last;
}

}  // namespace

DiarizerSpeaker::DiarizerSpeaker(platform::Uuid id, std::int64_t index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void DiarizerSpeaker::setName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

std::int64_t DiarizerSpeaker::index() const {
    std::lock_guard lock(mutex_);
    return index_;
}

void DiarizerSpeaker::setIndex(std::int64_t index) {
    std::lock_guard lock(mutex_);
    index_ = index;
}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    std::lock_guard lock(mutex_);
    return finalized_;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard lock(mutex_);
    finalized_ = std::move(segments);
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    std::lock_guard lock(mutex_);
    return tentative_;
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard lock(mutex_);
    tentative_ = std::move(segments);
}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegmentsAfter(std::size_t count) const {
    std::lock_guard lock(mutex_);
    if (count >= finalized_.size()) return {};
    return {finalized_.begin() + static_cast<std::ptrdiff_t>(count), finalized_.end()};
}

std::string DiarizerSpeaker::description() const {
    std::lock_guard lock(mutex_);
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}

bool DiarizerSpeaker::hasSegments() const {
    std::lock_guard lock(mutex_);
    return !finalized_.empty() || !tentative_.empty();
}

std::size_t DiarizerSpeaker::segmentCount() const {
    std::lock_guard lock(mutex_);
    return finalized_.size() + tentative_.size();
}

std::size_t DiarizerSpeaker::finalizedSegmentCount() const {
    std::lock_guard lock(mutex_);
    return finalized_.size();
}

std::size_t DiarizerSpeaker::tentativeSegmentCount() const {
    std::lock_guard lock(mutex_);
    return tentative_.size();
}

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    std::lock_guard lock(mutex_);
    if (!tentative_.empty()) return tentative_.back();
    if (!finalized_.empty()) return finalized_.back();
    return std::nullopt;
}

float DiarizerSpeaker::speechDuration() const {
    std::lock_guard lock(mutex_);
    return durationOf(finalized_) + durationOf(tentative_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    std::lock_guard lock(mutex_);
    return durationOf(finalized_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    std::lock_guard lock(mutex_);
    return durationOf(tentative_);
}

std::int64_t DiarizerSpeaker::numSpeechFrames() const {
    std::lock_guard lock(mutex_);
    return framesOf(finalized_) + framesOf(tentative_);
}

std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    std::lock_guard lock(mutex_);
    return framesOf(finalized_);
}

std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    std::lock_guard lock(mutex_);
    return framesOf(tentative_);
}

void DiarizerSpeaker::append(DiarizerSegment segment) {
    std::lock_guard lock(mutex_);
    (segment.isFinalized ? finalized_ : tentative_).push_back(std::move(segment));
}

void DiarizerSpeaker::appendFinalized(DiarizerSegment segment) {
    std::lock_guard lock(mutex_);
    finalized_.push_back(std::move(segment));
}

void DiarizerSpeaker::appendTentative(DiarizerSegment segment) {
    std::lock_guard lock(mutex_);
    tentative_.push_back(std::move(segment));
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    std::lock_guard lock(mutex_);
    return tentative_.empty() ? popBack(finalized_) : popBack(tentative_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    std::lock_guard lock(mutex_);
    return popBack(fromFinalized ? finalized_ : tentative_);
}

bool DiarizerSpeaker::popLast(bool fromFinalized, const DiarizerSegment& expected) {
    std::lock_guard lock(mutex_);
    auto& segments = fromFinalized ? finalized_ : tentative_;
    if (segments.empty() || !(segments.back() == expected)) return false;
    segments.pop_back();
    return true;
}

void DiarizerSpeaker::removeAllTentative(bool keepingCapacity) {
    std::lock_guard lock(mutex_);
    if (keepingCapacity) {
        tentative_.clear();
    } else {
        std::vector<DiarizerSegment>().swap(tentative_);
    }
}

void DiarizerSpeaker::finalize(std::optional<std::int64_t> enforcingMinFramesOn) {
    std::lock_guard lock(mutex_);
    if (enforcingMinFramesOn) {
        std::erase_if(tentative_,
                      [&](const DiarizerSegment& segment) { return segment.length() < *enforcingMinFramesOn; });
    }
    for (auto& segment : tentative_) {
        segment.isFinalized = true;
        finalized_.push_back(std::move(segment));
    }
    tentative_.clear();
}

void DiarizerSpeaker::reset() {
    std::lock_guard lock(mutex_);
    finalized_.clear();
    tentative_.clear();
}

}  // namespace sonavex
