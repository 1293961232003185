// The meeting panel's top-level window, its resize animation and its shape.
#include "RiloApp/meetingpanel/QtMeetingPanelWindow.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QResizeEvent>

#include "RiloApp/meetingpanel/MeetingPanelView.h"
#include "RiloApp/overlay/OverlayStyle.h"

namespace rilo {

namespace {

// The top-level window: it owns the model the view reads and keeps the
// window's shape to the card as the window grows and shrinks.
class PanelContent final : public QWidget {
public:
    PanelContent(MeetingPanelInputs& inputs, platform::Scheduler& scheduler, MeetingPanelModel::RandomSource random)
        : model_(inputs.meetingManager, scheduler, std::move(random)),
          view_(new MeetingPanelView(model_, inputs.liveAssistService, inputs.panelState, std::move(inputs.onClose),
                                     std::move(inputs.onStop), this)) {
        resize(MeetingPanelView::width, MeetingPanelView::toolbarHeight);
    }
    ~PanelContent() override { delete view_; }  // before the model it reads

    [[nodiscard]] MeetingPanelView& view() const { return *view_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        view_->setGeometry(rect());
        overlay_style::shapeWindow(*this, QRectF(rect()), MeetingPanelView::cornerRadius);
    }

private:
    MeetingPanelModel model_;
    MeetingPanelView* view_;
};

}  // namespace

QtMeetingPanelWindow::QtMeetingPanelWindow(MeetingPanelInputs inputs, platform::Scheduler& mainScheduler,
                                           MeetingPanelModel::RandomSource random)
    : QtIndicatorWindow(std::make_unique<PanelContent>(inputs, mainScheduler, std::move(random))) {}

QtMeetingPanelWindow::~QtMeetingPanelWindow() {
    if (resize_) resize_->stop();
}

MeetingPanelView& QtMeetingPanelWindow::view() const {
    return static_cast<PanelContent&>(*widget_).view();
}

bool QtMeetingPanelWindow::isAnimating() const {
    return resize_ && resize_->state() == QAbstractAnimation::Running;
}

PanelFrame QtMeetingPanelWindow::frame() const {
    const QRect geometry = widget_->geometry();
    return PanelFrame{geometry.x(), geometry.y(), geometry.width(), geometry.height()};
}

void QtMeetingPanelWindow::setFrame(const PanelFrame& frame) {
    if (resize_) resize_->stop();
    widget_->setGeometry(frame.x, frame.y, frame.width, frame.height);
}

void QtMeetingPanelWindow::animateFrame(const PanelFrame& frame, platform::Seconds duration) {
    if (resize_) resize_->stop();
    auto* animation = new QPropertyAnimation(widget_.get(), "geometry", widget_.get());
    animation->setDuration(static_cast<int>(duration.count() * 1000));
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(QRect(frame.x, frame.y, frame.width, frame.height));
    resize_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void QtMeetingPanelWindow::orderFrontWithoutActivating() {
    orderFront();
}

void QtMeetingPanelWindow::orderOut() {
    QtIndicatorWindow::orderOut();
}

QtMeetingPanelWindows::QtMeetingPanelWindows(platform::Scheduler& mainScheduler, TabContentFactory tabContent)
    : scheduler_(mainScheduler), tabContent_(std::move(tabContent)) {}

std::unique_ptr<MeetingPanelWindow> QtMeetingPanelWindows::makePanel(MeetingPanelInputs inputs) {
    auto window = std::make_unique<QtMeetingPanelWindow>(std::move(inputs), scheduler_);
    if (tabContent_) {
        for (PanelTab tab : {PanelTab::askWrenly, PanelTab::note})
            if (QWidget* content = tabContent_(tab, window->view())) window->view().setTabContent(tab, content);
    }
    last_ = window.get();
    return window;
}

std::optional<ScreenArea> QtMeetingPanelWindows::mainScreen() {
    return screens_.mainScreen();
}

}  // namespace rilo
