// The main window's settings page: a header, a strip of four tabs (General,
// Profile, Hotkeys, Calendar) and the chosen tab's body. The page opens on
// General each time it is built; its switches and pickers write the settings
// at once and the model saves them. The body is drawn again whenever the
// state it shows publishes, so the engine's status, the trust check and the
// session are read afresh each time.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RiloApp/main/MainWindowContext.h"
#include "RiloApp/main/SettingsModel.h"

class QLabel;
class QPushButton;

namespace rilo {

class SettingsContent : public QWidget {
public:
    struct Services {
        std::function<void()> quit;                  // ends the application
        std::function<bool()> accessibilityTrusted;  // the trust check without prompt
    };

    SettingsContent(const MainWindowContext& context, Services services, QWidget* parent = nullptr);
    ~SettingsContent() override;

    [[nodiscard]] int selectedSettingsTab() const { return selectedSettingsTab_; }
    void selectTab(int index);
    [[nodiscard]] SettingsModel& model() { return *model_; }

    // A row card with the title above the description and, at the trailing
    // edge, a switch bound to the row's flag; flipping it saves the settings.
    QWidget* toggleRow(const ToggleRowContent& row);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void subscribe();
    void scheduleRefresh();
    void refresh();
    void styleTabButtons();

    QWidget* generalSettings();
    QWidget* profileSettings();
    QWidget* hotkeySettings();
    QWidget* calendarSettings();
    QWidget* pickerRow(const TextRow& texts, const std::vector<std::string>& options, int current, int width,
                       std::function<void(int)> chosen);
    QWidget* engineSection();
    QWidget* accountCard();

    MainWindowContext context_;
    std::unique_ptr<SettingsModel> model_;
    int selectedSettingsTab_ = 0;
    bool refreshQueued_ = false;

    std::vector<QPushButton*> tabButtons_;
    QLabel* notice_ = nullptr;
    QWidget* body_ = nullptr;

    std::vector<platform::Subscription> subscriptions_;  // last: end before the widgets go
};

}  // namespace rilo
