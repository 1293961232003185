// The main window hosts the tabbed main view and the onboarding window its
// steps. The preferences are a stand-in until they have a view of their own.
#include "RiloApp/WindowContents.h"

#include <QLabel>
#include <QVBoxLayout>

#include "RiloApp/main/MenuBarView.h"
#include "RiloApp/onboarding/DesktopOnboarding.h"
#include "RiloApp/onboarding/OnboardingView.h"

namespace rilo {

namespace {

QWidget* page(const QString& heading, const QString& text, QWidget* parent) {
    auto* content = new QWidget(parent);
    auto* layout = new QVBoxLayout(content);
    layout->addStretch();
    auto* title = new QLabel(heading, content);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* body = new QLabel(text, content);
    body->setAlignment(Qt::AlignCenter);
    body->setWordWrap(true);
    layout->addWidget(body);
    layout->addStretch();
    return content;
}

}  // namespace

QWidget* makeMainWindowContent(AppState& appState, RiloAPIClient& client, platform::Scheduler& scheduler,
                               QWidget* parent) {
    return new MenuBarView(appState, client, scheduler, parent);
}

QWidget* makeOnboardingContent(platform::Scheduler& scheduler, platform::AlertPresenter& alerts,
                               std::function<void()> onComplete, QWidget* parent) {
    auto* view =
        new OnboardingView(makeDesktopOnboardingState(scheduler, alerts), scheduler, std::move(onComplete), parent);
    return view;
}

QWidget* makePreferencesContent(AppState&, QWidget* parent) {
    return page("Settings", "Wrenly's preferences.", parent);
}

}  // namespace rilo
