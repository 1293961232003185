// The five tabs in their order, each with its label and symbol.
#include "RiloApp/preferences/PreferencesView.h"

#include <QIcon>
#include <QVBoxLayout>

#include "RiloApp/SymbolImage.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/preferences/AboutView.h"
#include "RiloApp/preferences/DictionaryPreferencesView.h"
#include "RiloApp/preferences/GeneralPreferencesView.h"
#include "RiloApp/preferences/ShortcutsPreferencesView.h"

namespace rilo {

PreferencesView::PreferencesView(AppState& appState, RiloAPIClient& apiClient, QWidget* parent)
    : PreferencesView(appState, apiClient, Services{}, parent) {}

PreferencesView::PreferencesView(AppState& appState, RiloAPIClient& apiClient, Services services, QWidget* parent)
    : QWidget(parent), tabs_(new QTabWidget) {
    const platform::Clock& clock = services.clock ? *services.clock : platform::SystemClock::shared();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    setFixedSize(width, height);
    tabs_->setDocumentMode(true);

    for (const Tab tab : allCases<Tab>()) {
        QWidget* page = nullptr;
        switch (tab) {
            case Tab::general: page = new GeneralPreferencesView(appState); break;
            case Tab::dictionary: page = new DictionaryPreferencesView(appState, clock); break;
            case Tab::shortcuts: page = new ShortcutsPreferencesView(appState, clock); break;
            case Tab::advanced:
                page = new AdvancedPreferencesView(appState, apiClient, std::move(services.openFolder));
                break;
            case Tab::about: page = new AboutView; break;
        }
        page->setObjectName(qText(std::string(rawValue(tab))));
        const QIcon icon(symbolImage(qText(std::string(symbolName(tab))), 16, palette().color(QPalette::WindowText),
                                     devicePixelRatioF()));
        tabs_->addTab(page, icon, qText(std::string(rawValue(tab))));
    }
    selectTab(Tab::general);
}

PreferencesView::Tab PreferencesView::selectedTab() const {
    return allCases<Tab>()[static_cast<std::size_t>(tabs_->currentIndex())];
}

void PreferencesView::selectTab(Tab tab) {
    tabs_->setCurrentIndex(static_cast<int>(tab));
}

QWidget* PreferencesView::content(Tab tab) const {
    return tabs_->widget(static_cast<int>(tab));
}

}  // namespace rilo
