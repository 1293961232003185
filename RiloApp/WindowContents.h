// The contents of the application's own windows, each made in one place: the
// main window's page (the tabbed main view), the onboarding flow and the
// preferences.
#pragma once

#include <QWidget>
#include <functional>

#include "platform/foundation/Scheduler.h"

namespace platform {
class AlertPresenter;
}

namespace rilo {

class AppState;
class RiloAPIClient;

// The main window's content, bound to the application state and the web client.
[[nodiscard]] QWidget* makeMainWindowContent(AppState& appState, RiloAPIClient& client, platform::Scheduler& scheduler,
                                             QWidget* parent);
// The onboarding flow on a fresh onboarding state; `onComplete` runs when the
// user finishes it. `scheduler` and `alerts` must outlive the content.
[[nodiscard]] QWidget* makeOnboardingContent(platform::Scheduler& scheduler, platform::AlertPresenter& alerts,
                                             std::function<void()> onComplete, QWidget* parent);
// The settings window's content, bound to the application state.
[[nodiscard]] QWidget* makePreferencesContent(AppState& appState, RiloAPIClient& client, QWidget* parent);

}  // namespace rilo
