// Following the view's show and hide events, which Qt also sends when the
// window is minimised and restored, and when a parent is hidden or shown; and
// the window's own state, since a view shown while its window is minimised
// gets a show event then and none when the window is restored.
#include "RiloApp/ShownMotion.h"

#include <QAbstractAnimation>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace rilo {

ShownMotion::ShownMotion(QWidget& view, std::function<void(bool)> run)
    : QObject(&view), view_(view), run_(std::move(run)) {
    view.installEventFilter(this);
}

ShownMotion* ShownMotion::of(QWidget& view, QAbstractAnimation& animation) {
    // The animation is usually a member of the view, gone before the view's
    // last events.
    return new ShownMotion(view, [animation = QPointer<QAbstractAnimation>(&animation)](bool run) {
        if (!animation) return;
        if (run && animation->state() == QAbstractAnimation::Paused) animation->resume();
        if (run && animation->state() == QAbstractAnimation::Stopped) animation->start();
        if (!run && animation->state() == QAbstractAnimation::Running) animation->pause();
    });
}

void ShownMotion::setWanted(bool wanted) {
    wanted_ = wanted;
    follow(seen());
}

bool ShownMotion::seen() const {
    return view_.isVisible() && !view_.window()->isMinimized();
}

bool ShownMotion::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &view_ && event->type() == QEvent::Show) {
        // The view is put into its window after it is made.
        if (window_ != view_.window()) {
            if (window_) window_->removeEventFilter(this);
            window_ = view_.window();
            if (window_ != &view_) window_->installEventFilter(this);
        }
        follow(seen());
    }
    if (watched == &view_ && event->type() == QEvent::Hide) follow(false);
    if (watched == window_ && event->type() == QEvent::WindowStateChange) follow(seen());
    return false;
}

void ShownMotion::follow(bool seen) {
    const bool moving = wanted_ && seen;
    if (moving == moving_) return;
    moving_ = moving;
    run_(moving);
}

}  // namespace rilo
