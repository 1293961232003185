// Timing curves as the platform's standard cubic Béziers: ease-in-out
// (0.42, 0, 0.58, 1), ease-out (0, 0, 0.58, 1) and ease-in (0.42, 0, 1, 1).
#include "RiloApp/overlay/OrbAnimation.h"

#include <algorithm>
#include <cmath>

namespace rilo {

namespace {

// The y of the cubic Bézier from (0,0) to (1,1) with control points (x1,y1)
// and (x2,y2) at the point whose x is `progress`.
double bezier(double x1, double y1, double x2, double y2, double progress) {
    if (progress <= 0) return 0;
    if (progress >= 1) return 1;
    const auto at = [](double a, double b, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    double low = 0, high = 1, t = progress;
    for (int i = 0; i < 40; ++i) {  // bisection: x(t) grows with t
        t = (low + high) / 2;
        if (at(x1, x2, t) < progress)
            low = t;
        else
            high = t;
    }
    return at(y1, y2, t);
}

double easeInOut(double progress) {
    return bezier(0.42, 0, 0.58, 1, progress);
}
double easeIn(double progress) {
    return bezier(0.42, 0, 1, 1, progress);
}

}  // namespace

OrbAnimation::OrbAnimation(const platform::Clock& clock) : clock_(clock), startedAt_(clock.now()) {}

void OrbAnimation::start(OrbMode mode) {
    mode_ = mode;
    startedAt_ = clock_.now();
}

double OrbAnimation::elapsed() const {
    return std::max(0.0, std::chrono::duration<double>(clock_.now() - startedAt_).count());
}

OrbFrame OrbAnimation::frame() const {
    return frameAt(mode_, elapsed());
}

OrbFrame OrbAnimation::frameAt(OrbMode mode, double elapsed) {
    OrbFrame frame;
    switch (mode) {
        case OrbMode::idle: break;
        case OrbMode::recording:
        case OrbMode::askListening:
        case OrbMode::meetingRecording: {
            const double cycle = std::fmod(elapsed, 2 * pulseHalfPeriod);
            const double way = cycle <= pulseHalfPeriod ? cycle : 2 * pulseHalfPeriod - cycle;
            frame.pulseScale = 1.0 + (pulseScale - 1.0) * easeInOut(way / pulseHalfPeriod);
            break;
        }
        case OrbMode::processing: frame.rotation = 360.0 * std::fmod(elapsed, ringPeriod) / ringPeriod; break;
        case OrbMode::done:
            // The fade-in starts from the resting opacity 1, so only the
            // fade-out shows.
            if (elapsed > doneHold) frame.opacity = 1.0 - easeIn((elapsed - doneHold) / doneFadeOut);
            break;
    }
    return frame;
}

bool OrbAnimation::isAnimating() const {
    switch (mode_) {
        case OrbMode::idle: return false;
        case OrbMode::done: return elapsed() < doneHold + doneFadeOut;
        default: return true;
    }
}

}  // namespace rilo
