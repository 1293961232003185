// The meeting panel's window on the desktop: a frameless tool window that
// never takes the focus nor brings Wrenly to the front, stays above every
// window on every desktop, is translucent and shaped to its rounded card, and
// grows and shrinks in a short animation. The factory can hand the "Ask
// Wrenly" and "Note" tabs their content as each panel is made.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>

#include "RiloApp/meetingpanel/MeetingPanelModel.h"
#include "RiloApp/meetingpanel/MeetingPanelWindow.h"
#include "RiloApp/meetingpanel/PanelTab.h"
#include "RiloApp/overlay/QtIndicatorWindows.h"

class QPropertyAnimation;

namespace rilo {

class MeetingPanelView;

class QtMeetingPanelWindow final : public QtIndicatorWindow, public MeetingPanelWindow {
public:
    // `random` draws the level bars' numbers; a source of the model's own when empty.
    QtMeetingPanelWindow(MeetingPanelInputs inputs, platform::Scheduler& mainScheduler,
                         MeetingPanelModel::RandomSource random = {});
    ~QtMeetingPanelWindow() override;

    [[nodiscard]] PanelFrame frame() const override;
    void setFrame(const PanelFrame& frame) override;
    void animateFrame(const PanelFrame& frame, platform::Seconds duration) override;
    void orderFrontWithoutActivating() override;
    void orderOut() override;

    [[nodiscard]] MeetingPanelView& view() const;
    [[nodiscard]] bool isAnimating() const;

private:
    QPointer<QPropertyAnimation> resize_;
};

class QtMeetingPanelWindows final : public MeetingPanelWindowFactory {
public:
    // Makes the content of one tab for a new panel; none leaves it empty.
    using TabContentFactory = std::function<QWidget*(PanelTab tab, MeetingPanelView& view)>;

    explicit QtMeetingPanelWindows(platform::Scheduler& mainScheduler, TabContentFactory tabContent = {});

    [[nodiscard]] std::unique_ptr<MeetingPanelWindow> makePanel(MeetingPanelInputs inputs) override;
    [[nodiscard]] std::optional<ScreenArea> mainScreen() override;
    // The window made last, if any.
    [[nodiscard]] QtMeetingPanelWindow* lastPanel() const { return last_; }

private:
    platform::Scheduler& scheduler_;
    TabContentFactory tabContent_;
    QtIndicatorWindows screens_;
    QtMeetingPanelWindow* last_ = nullptr;
};

}  // namespace rilo
