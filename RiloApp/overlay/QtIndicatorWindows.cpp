// Window flags, X11 hints, fades and the screen's geometry for the indicator.
#include "RiloApp/overlay/QtIndicatorWindows.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "RiloApp/overlay/FloatingOrbView.h"
#include "RiloApp/overlay/MeetingBannerView.h"
#include "RiloApp/overlay/OverlayStyle.h"
#include "platform/desktop/FloatingWindowHints.h"

namespace rilo {

namespace {

void makeFloating(QWidget& widget) {
    widget.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::NoDropShadowWindowHint);
    widget.setAttribute(Qt::WA_TranslucentBackground);
    widget.setAttribute(Qt::WA_ShowWithoutActivating);
    widget.setFocusPolicy(Qt::NoFocus);
    widget.winId();  // the native window exists from now on, for the hints below
}

// A plain translucent window shaped to the banner's card.
class BannerFrame final : public QWidget {
public:
    BannerFrame() {
        setFixedSize(MeetingBannerView::width, MeetingBannerView::height);
        overlay_style::shapeWindow(*this, QRectF(rect()), MeetingBannerView::cornerRadius);
    }
};

// Runs `exposed` whenever the native window comes on screen.
class ExposeWatcher final : public QObject {
public:
    ExposeWatcher(QWindow* window, std::function<void()> exposed) : QObject(window), exposed_(std::move(exposed)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) exposed_();
        return false;
    }

private:
    std::function<void()> exposed_;
};

}  // namespace

QtIndicatorWindow::QtIndicatorWindow(std::unique_ptr<QWidget> content) : widget_(std::move(content)) {
    makeFloating(*widget_);
    // The window manager frames the window anew at every show: the new frame
    // takes clicks until it has the window's input shape too, and states set
    // while the manager was still forgetting the withdrawn window may be lost,
    // so both are asked again once the window is on screen.
    new ExposeWatcher(widget_->windowHandle(), [this] {
        platform::keepAboveOnAllDesktops(platform::toolkitDisplay(), widget_->winId());
        if (ignoresMouse_) platform::setInputPassthrough(platform::toolkitDisplay(), widget_->winId(), true);
    });
}

QtIndicatorWindow::~QtIndicatorWindow() {
    if (fade_) fade_->stop();
}

void QtIndicatorWindow::setContentSize(int width, int height) {
    widget_->resize(width, height);
}

void QtIndicatorWindow::setFrameOrigin(int x, int y) {
    widget_->move(x, y);
}

void QtIndicatorWindow::orderFront() {
    // The window manager forgets the states of a withdrawn window.
    platform::keepAboveOnAllDesktops(platform::toolkitDisplay(), widget_->winId());
    widget_->show();
    widget_->raise();
}

void QtIndicatorWindow::orderOut() {
    widget_->hide();
}

void QtIndicatorWindow::setIgnoresMouseEvents(bool ignores) {
    ignoresMouse_ = ignores;
    widget_->setAttribute(Qt::WA_TransparentForMouseEvents, ignores);
    platform::setInputPassthrough(platform::toolkitDisplay(), widget_->winId(), ignores);
}

void QtIndicatorWindow::setAlpha(double alpha) {
    if (fade_) fade_->stop();
    widget_->setWindowOpacity(alpha);
}

void QtIndicatorWindow::fadeAlpha(double alpha, platform::Seconds duration) {
    if (fade_) fade_->stop();
    auto* animation = new QPropertyAnimation(widget_.get(), "windowOpacity", widget_.get());
    animation->setDuration(static_cast<int>(duration.count() * 1000));
    animation->setEndValue(alpha);
    fade_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QtMeetingBannerWindow::QtMeetingBannerWindow() : QtIndicatorWindow(std::make_unique<BannerFrame>()) {}

void QtMeetingBannerWindow::setContent(const MeetingBannerContent& content, std::function<void()> onRecord,
                                       std::function<void()> onDismiss) {
    clearContent();
    view_ = new MeetingBannerView(content, std::move(onRecord), std::move(onDismiss), widget_.get());
    view_->show();
}

void QtMeetingBannerWindow::clearContent() {
    // Deferred: the content may be the one whose button is being handled.
    if (view_) view_->deleteLater();
    view_ = nullptr;
}

QtIndicatorWindows::QtIndicatorWindows(const platform::Clock& clock) : clock_(clock) {}

std::unique_ptr<IndicatorWindow> QtIndicatorWindows::makeOrbWindow(FloatingViewModel& viewModel,
                                                                   std::function<void()> onStop) {
    return std::make_unique<QtIndicatorWindow>(std::make_unique<FloatingOrbView>(viewModel, std::move(onStop), clock_));
}

std::unique_ptr<MeetingBannerWindow> QtIndicatorWindows::makeMeetingBannerWindow() {
    return std::make_unique<QtMeetingBannerWindow>();
}

std::optional<ScreenArea> QtIndicatorWindows::mainScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    const QRect frame = screen->geometry();
    const QRect available = screen->availableGeometry();
    return ScreenArea{frame.x(), frame.y(), frame.width(), frame.height(), available.top() - frame.top()};
}

}  // namespace rilo
