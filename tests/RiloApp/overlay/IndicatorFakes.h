// Recording stand-ins for the indicator's windows and screen: each keeps
// what the controller last asked of it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "RiloApp/overlay/IndicatorWindows.h"

namespace testsupport {

struct FakeIndicatorWindow : virtual rilo::IndicatorWindow {
    int width = 0, height = 0;
    std::pair<int, int> origin{0, 0};
    bool visible = false;
    bool ignoresMouse = false;
    double alpha = 1.0;
    std::optional<double> fadingTo;  // the last fade's target
    int fronts = 0;

    void setContentSize(int w, int h) override {
        width = w;
        height = h;
    }
    void setFrameOrigin(int x, int y) override { origin = {x, y}; }
    void orderFront() override {
        visible = true;
        ++fronts;
    }
    void orderOut() override { visible = false; }
    void setIgnoresMouseEvents(bool ignores) override { ignoresMouse = ignores; }
    void setAlpha(double value) override {
        alpha = value;
        fadingTo.reset();
    }
    void fadeAlpha(double value, platform::Seconds) override { fadingTo = value; }
};

struct FakeBannerWindow final : FakeIndicatorWindow, rilo::MeetingBannerWindow {
    std::optional<rilo::MeetingBannerContent> content;
    std::function<void()> onRecord, onDismiss;
    int contents = 0;

    void setContent(const rilo::MeetingBannerContent& value, std::function<void()> record,
                    std::function<void()> dismiss) override {
        content = value;
        onRecord = std::move(record);
        onDismiss = std::move(dismiss);
        ++contents;
    }
    void clearContent() override {
        content.reset();
        onRecord = nullptr;
        onDismiss = nullptr;
    }
    // Shown and neither faded nor fading out.
    [[nodiscard]] bool showing() const { return visible && fadingTo.value_or(alpha) > 0; }
};

struct FakeIndicatorWindows final : rilo::IndicatorWindowFactory {
    std::optional<rilo::ScreenArea> screen = rilo::ScreenArea{0, 0, 1440, 900, 25};
    FakeIndicatorWindow* orb = nullptr;
    FakeBannerWindow* banner = nullptr;
    rilo::FloatingViewModel* model = nullptr;
    std::function<void()> onStop;
    int orbWindowsMade = 0, bannerWindowsMade = 0;

    std::unique_ptr<rilo::IndicatorWindow> makeOrbWindow(rilo::FloatingViewModel& viewModel,
                                                         std::function<void()> stop) override {
        ++orbWindowsMade;
        model = &viewModel;
        onStop = std::move(stop);
        auto window = std::make_unique<FakeIndicatorWindow>();
        orb = window.get();
        return window;
    }
    std::unique_ptr<rilo::MeetingBannerWindow> makeMeetingBannerWindow() override {
        ++bannerWindowsMade;
        auto window = std::make_unique<FakeBannerWindow>();
        banner = window.get();
        return window;
    }
    std::optional<rilo::ScreenArea> mainScreen() override { return screen; }
};

}  // namespace testsupport
