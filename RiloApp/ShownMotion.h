// A looping motion of a view (a pulse, a spin, a breathing ring) that runs
// only while the view can be seen. It halts while the view, a parent or its
// window is hidden, closed to the tray or minimised, and goes on when the
// view is shown again: a motion nobody sees must not wake the application.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractAnimation;
class QWidget;

namespace rilo {

class ShownMotion final : public QObject {
public:
    // `run(true)` starts or resumes the motion, `run(false)` halts it. Made
    // a child of `view`, which it watches.
    ShownMotion(QWidget& view, std::function<void(bool)> run);
    // A motion of `animation`, which is paused while unseen and resumed
    // where it stood.
    static ShownMotion* of(QWidget& view, QAbstractAnimation& animation);

    // Whether the view has something in motion to show.
    void setWanted(bool wanted);
    [[nodiscard]] bool isMoving() const { return moving_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] bool seen() const;
    void follow(bool seen);

    QWidget& view_;
    QPointer<QWidget> window_;  // the view's window as last shown, whose minimising is watched
    std::function<void(bool)> run_;
    bool wanted_ = false;
    bool moving_ = false;
};

}  // namespace rilo
