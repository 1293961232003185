// The main window's content: a 200-wide sidebar that chooses one of five
// pages, a divider, and the chosen page, built afresh at every choice so a
// page's own state lasts only while it is shown. The sidebar's bottom holds
// "Settings", the signed-in user and the version. The whole view is dark
// whatever the desktop's theme.
#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RiloApp/main/MainWindowContext.h"
#include "RiloApp/main/MenuBarTab.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace rilo {

class MenuBarView : public QWidget {
public:
    using Tab = MenuBarTab;

    // What the window works with besides the state, the client and the
    // scheduler; each empty field gets the desktop's own.
    struct Services {
        platform::Clipboard* clipboard = nullptr;                        // the Qt clipboard
        std::unique_ptr<TaskRunner> runner;                              // a thread per request
        std::function<void(platform::PrivacyPane)> openPrivacySettings;  // the settings program or an explanation
        std::optional<std::string> version;                              // the application's version
        std::function<void()> quit;                                      // QApplication::quit
        std::function<bool()> accessibilityTrusted;                      // the desktop's trust check
        std::function<void(const std::string& url)> openURL;             // the default browser
    };

    MenuBarView(AppState& appState, RiloAPIClient& apiClient, platform::Scheduler& scheduler,
                QWidget* parent = nullptr);
    MenuBarView(AppState& appState, RiloAPIClient& apiClient, platform::Scheduler& scheduler, Services services,
                QWidget* parent = nullptr);
    ~MenuBarView() override;

    [[nodiscard]] Tab selectedTab() const { return selectedTab_; }
    void selectTab(Tab tab);
    // The page shown now.
    [[nodiscard]] QWidget* page() const { return page_; }

    static constexpr int sidebarWidth = 200;
    static constexpr int minimumWidth = 960;
    static constexpr int minimumHeight = 620;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSidebar();
    QPushButton* sidebarButton(Tab tab);
    void styleButton(QPushButton* button, bool selected);
    void subscribe();
    // Re-reads what nothing publishes: whether a session exists.
    void showProfile();
    void showPage();

    std::unique_ptr<platform::Clipboard> ownedClipboard_;
    std::unique_ptr<TaskRunner> runner_;
    MainWindowContext context_;
    std::string version_;
    std::function<void()> quit_;
    std::function<bool()> accessibilityTrusted_;
    Tab selectedTab_ = Tab::home;

    std::map<Tab, QPushButton*> buttons_;
    QWidget* profileRow_ = nullptr;
    QLabel* profileName_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QWidget* page_ = nullptr;

    std::vector<platform::Subscription> subscriptions_;  // last: end before the widgets go
};

}  // namespace rilo
