// The orb window's content: a dark translucent capsule with an orb in the
// colour of the current mode (pulsing while listening, a turning ring while
// processing, fading out when done), the controller's one-line label and,
// while a meeting is recorded, a "Stop" button. It reflects the view model
// and repaints on a frame timer only while it is shown in a moving mode.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "RiloApp/overlay/FloatingViewModel.h"
#include "RiloApp/overlay/OrbAnimation.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Published.h"

namespace rilo {

class FloatingOrbView : public QWidget {
public:
    // `onStop` may be empty: no "Stop" button is drawn then. `clock` drives
    // the animation and must outlive the view.
    FloatingOrbView(FloatingViewModel& viewModel, std::function<void()> onStop,
                    const platform::Clock& clock = platform::SystemClock::shared(), QWidget* parent = nullptr);
    ~FloatingOrbView() override;

    [[nodiscard]] const OrbAnimation& animation() const { return animation_; }
    [[nodiscard]] bool isStopHovering() const { return isStopHovering_; }
    [[nodiscard]] bool isRepaintingFrames() const { return frameTimer_.isActive(); }
    // Where the capsule and the "Stop" button lie (an empty button rect when
    // none is drawn), in the view's coordinates.
    [[nodiscard]] QRectF capsuleRect() const;
    [[nodiscard]] QRectF stopButtonRect() const;

    static constexpr int frameIntervalMs = 33;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Layout {
        QRectF capsule;
        QRectF orb;
        QRectF label;
        QRectF stopButton;  // empty without a button
    };
    [[nodiscard]] Layout layout() const;
    [[nodiscard]] bool showsStopButton() const;
    void modeChanged(OrbMode mode);
    void updateFrameTimer();
    void updateShape();
    void setStopHovering(bool hovering);
    void paintOrb(QPainter& painter, const QRectF& area, const OrbFrame& frame) const;

    std::function<void()> onStop_;
    OrbMode mode_ = OrbMode::idle;
    std::string label_;
    OrbAnimation animation_;
    bool hasAppeared_ = false;
    bool isStopHovering_ = false;
    QTimer frameTimer_;
    std::vector<platform::Subscription> subscriptions_;  // last: end before the rest goes
};

}  // namespace rilo
