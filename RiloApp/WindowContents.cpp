// The main window hosts the tabbed main view and the settings window the
// preferences. The onboarding flow is a stand-in until it has a view of its
// own: it says what the window is for and offers what the launch flow needs
// (its "Finish").
#include "RiloApp/WindowContents.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "RiloApp/main/MenuBarView.h"
#include "RiloApp/preferences/PreferencesView.h"

namespace rilo {

namespace {

QWidget* page(const QString& heading, const QString& text, QWidget* parent, QVBoxLayout** layoutOut = nullptr) {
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
    if (layoutOut) *layoutOut = layout;
    layout->addStretch();
    return content;
}

}  // namespace

QWidget* makeMainWindowContent(AppState& appState, RiloAPIClient& client, platform::Scheduler& scheduler,
                               QWidget* parent) {
    return new MenuBarView(appState, client, scheduler, parent);
}

QWidget* makeOnboardingContent(std::function<void()> onComplete, QWidget* parent) {
    QVBoxLayout* layout = nullptr;
    QWidget* content = page("Welcome to Wrenly", "Speak anywhere you type.", parent, &layout);
    auto* finish = new QPushButton("Finish", content);
    finish->setDefault(true);
    QObject::connect(finish, &QPushButton::clicked, content, [onComplete = std::move(onComplete)] {
        if (onComplete) onComplete();
    });
    layout->insertWidget(layout->count() - 1, finish, 0, Qt::AlignHCenter);
    return content;
}

QWidget* makePreferencesContent(AppState& appState, RiloAPIClient& client, QWidget* parent) {
    return new PreferencesView(appState, client, parent);
}

}  // namespace rilo
