// The floating indicator's windows on the desktop: frameless tool windows
// that never take the focus, stay above every window on every desktop, are
// translucent and shaped to their rounded card, and let clicks through while
// told to. The primary screen's frame and the band its top panel reserves
// place them.
#pragma once

#include <QPointer>
#include <memory>

#include "RiloApp/overlay/IndicatorWindows.h"
#include "platform/foundation/Clock.h"

class QWidget;
class QPropertyAnimation;

namespace rilo {

class FloatingOrbView;
class MeetingBannerView;

// One top-level window around `content`, which it owns.
class QtIndicatorWindow : public virtual IndicatorWindow {
public:
    explicit QtIndicatorWindow(std::unique_ptr<QWidget> content);
    ~QtIndicatorWindow() override;

    void setContentSize(int width, int height) override;
    void setFrameOrigin(int x, int y) override;
    void orderFront() override;
    void orderOut() override;
    void setIgnoresMouseEvents(bool ignores) override;
    void setAlpha(double alpha) override;
    void fadeAlpha(double alpha, platform::Seconds duration) override;

    [[nodiscard]] QWidget& widget() { return *widget_; }
    [[nodiscard]] bool ignoresMouseEvents() const { return ignoresMouse_; }

protected:
    std::unique_ptr<QWidget> widget_;

private:
    bool ignoresMouse_ = false;
    QPointer<QPropertyAnimation> fade_;
};

class QtMeetingBannerWindow final : public QtIndicatorWindow, public MeetingBannerWindow {
public:
    QtMeetingBannerWindow();
    void setContent(const MeetingBannerContent& content, std::function<void()> onRecord,
                    std::function<void()> onDismiss) override;
    void clearContent() override;
    // The card shown now, if any.
    [[nodiscard]] MeetingBannerView* view() const { return view_; }

private:
    MeetingBannerView* view_ = nullptr;  // a child of the window
};

class QtIndicatorWindows final : public IndicatorWindowFactory {
public:
    explicit QtIndicatorWindows(const platform::Clock& clock = platform::SystemClock::shared());
    [[nodiscard]] std::unique_ptr<IndicatorWindow> makeOrbWindow(FloatingViewModel& viewModel,
                                                                 std::function<void()> onStop) override;
    [[nodiscard]] std::unique_ptr<MeetingBannerWindow> makeMeetingBannerWindow() override;
    [[nodiscard]] std::optional<ScreenArea> mainScreen() override;

private:
    const platform::Clock& clock_;
};

}  // namespace rilo
