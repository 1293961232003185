// A key monitor the test drives by hand: it records the handler and the
// grabs, and send() plays the part of the keyboard thread.
#pragma once

#include <vector>

#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/KeyMonitor.h"

namespace rilo::testing {

class FakeKeyMonitor final : public platform::KeyMonitor {
public:
    void setHandler(Handler handler) override { handler_ = std::move(handler); }
    bool setGrabs(const std::vector<platform::KeyCombination>& combinations) override {
        grabs = combinations;
        return combinations.empty() || grabsSucceed;
    }

    void send(platform::KeyEvent event) {
        if (handler_) handler_(event);
    }
    [[nodiscard]] bool hasHandler() const { return static_cast<bool>(handler_); }

    // Gestures as the keyboard reports them.
    void fnDown() {
        send({platform::KeyEvent::Kind::flagsChanged, platform::keycode::function, platform::kFlagFunction});
    }
    void fnUp() { send({platform::KeyEvent::Kind::flagsChanged, platform::keycode::function, 0}); }
    void spaceWithFn() { send({platform::KeyEvent::Kind::keyDown, platform::keycode::space, platform::kFlagFunction}); }
    void keyDown(std::uint16_t keyCode, std::uint64_t flags) {
        send({platform::KeyEvent::Kind::keyDown, keyCode, flags});
    }
    void grabbedKeyDown(std::uint16_t keyCode, std::uint64_t flags) {
        send({platform::KeyEvent::Kind::grabbedKeyDown, keyCode, flags});
    }

    std::vector<platform::KeyCombination> grabs;
    bool grabsSucceed = true;

private:
    Handler handler_;
};

}  // namespace rilo::testing
