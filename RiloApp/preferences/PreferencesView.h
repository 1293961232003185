// The preferences window's content: a tab view of fixed size with the General,
// Dictionary, Shortcuts, Advanced and About tabs, starting on General. It works
// on the application's one `AppState`, which must outlive it, and reads the
// session from the application's web-service client. The settings window of
// the application hosts it.
#pragma once

#include <QTabWidget>
#include <QWidget>

#include "RiloApp/preferences/AdvancedPreferencesView.h"
#include "RiloApp/preferences/PreferencesTab.h"
#include "RiloApp/state/AppState.h"
#include "platform/foundation/Clock.h"
#include "service/RiloAPIClient.h"

namespace rilo {

class PreferencesView : public QWidget {
public:
    using Tab = PreferencesTab;

    // What the window works with besides the state and the client; each empty
    // field gets the desktop's own.
    struct Services {
        const platform::Clock* clock = nullptr;            // the system clock: times of new words and shortcuts
        AdvancedPreferencesView::FolderOpener openFolder;  // the desktop's file manager
    };

    PreferencesView(AppState& appState, RiloAPIClient& apiClient, QWidget* parent = nullptr);
    PreferencesView(AppState& appState, RiloAPIClient& apiClient, Services services, QWidget* parent = nullptr);

    [[nodiscard]] Tab selectedTab() const;
    void selectTab(Tab tab);
    // The content of `tab`.
    [[nodiscard]] QWidget* content(Tab tab) const;
    [[nodiscard]] QTabWidget* tabView() const { return tabs_; }

    static constexpr int width = 520;
    static constexpr int height = 400;

private:
    QTabWidget* tabs_;
};

}  // namespace rilo
