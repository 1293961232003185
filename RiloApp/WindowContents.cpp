// The main window hosts the tabbed main view, the onboarding window its
// steps and the settings window the preferences.
#include "RiloApp/WindowContents.h"

#include "RiloApp/main/MenuBarView.h"
#include "RiloApp/onboarding/DesktopOnboarding.h"
#include "RiloApp/onboarding/OnboardingView.h"
#include "RiloApp/preferences/PreferencesView.h"

namespace rilo {

QWidget* makeMainWindowContent(AppState& appState, RiloAPIClient& client, platform::Scheduler& scheduler,
                               QWidget* parent) {
    return new MenuBarView(appState, client, scheduler, parent);
}

QWidget* makeOnboardingContent(platform::Scheduler& scheduler, platform::AlertPresenter& alerts,
                               std::function<void()> onComplete, QWidget* parent) {
    return new OnboardingView(makeDesktopOnboardingState(scheduler, alerts), scheduler, std::move(onComplete), parent);
}

QWidget* makePreferencesContent(AppState& appState, RiloAPIClient& client, QWidget* parent) {
    return new PreferencesView(appState, client, parent);
}

}  // namespace rilo
