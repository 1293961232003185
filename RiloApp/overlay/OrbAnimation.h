// The orb's motion as a function of its mode and of the time since that mode
// began: the pulse of the listening modes, the turning ring of processing and
// the fade of a finished phase. Keeping it a pure function of time lets the
// view paint any moment and lets a finished phase's fade end with its mode,
// instead of reaching into whatever mode follows.
#pragma once

#include "RiloApp/overlay/FloatingViewModel.h"
#include "platform/foundation/Clock.h"

namespace rilo {

struct OrbFrame {
    double pulseScale = 1.0;  // of the pulse disc
    double rotation = 0.0;    // of the processing ring, degrees clockwise
    double opacity = 1.0;     // of the whole capsule
    bool operator==(const OrbFrame&) const = default;
};

class OrbAnimation {
public:
    static constexpr double pulseHalfPeriod = 0.8;  // grow, then shrink again
    static constexpr double pulseScale = 1.25;
    static constexpr double ringPeriod = 1.2;
    static constexpr double doneFadeIn = 0.25;
    static constexpr double doneHold = 0.8;
    static constexpr double doneFadeOut = 0.3;

    explicit OrbAnimation(const platform::Clock& clock);

    // Starts `mode`'s animation from the resting values (scale 1, rotation 0,
    // opacity 1).
    void start(OrbMode mode);
    [[nodiscard]] OrbMode mode() const { return mode_; }
    [[nodiscard]] OrbFrame frame() const;
    // The values `elapsed` seconds after `mode` started.
    [[nodiscard]] static OrbFrame frameAt(OrbMode mode, double elapsed);
    // True while the values still change with time.
    [[nodiscard]] bool isAnimating() const;

private:
    [[nodiscard]] double elapsed() const;

    const platform::Clock& clock_;
    OrbMode mode_ = OrbMode::idle;
    platform::TimePoint startedAt_;
};

}  // namespace rilo
