// Runs "background" work at once on the caller's thread, so that tests on
// virtual time see network results arrive in a fixed order.
#pragma once

#include "service/BackgroundRunner.h"

namespace testsupport {

class InlineRunner final : public rilo::BackgroundRunner {
public:
    void run(std::function<void()> work) override { work(); }
};

}  // namespace testsupport
