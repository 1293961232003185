// The Advanced tab: where speech is processed and whether recognition and
// polishing are available, what leaves the machine, and a button that shows
// the application's data folder (".wrenly" in the home folder) in the file
// manager. Recognition follows `AppState.isModelLoaded` as it changes; the
// polishing state is whether a session is stored, read afresh whenever the
// tab is shown or the state it watches changes.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "RiloApp/state/AppState.h"
#include "service/RiloAPIClient.h"

namespace rilo {

class AdvancedPreferencesView : public QWidget {
public:
    // Shows a folder to the user; the default asks the desktop's file manager
    // through xdg-open, with no shell between.
    using FolderOpener = std::function<void(const std::filesystem::path& folder)>;

    AdvancedPreferencesView(AppState& appState, RiloAPIClient& apiClient, FolderOpener openFolder = {},
                            QWidget* parent = nullptr);

    // The button's action: creates the data folder when missing (private to
    // the user) and shows it; a folder that cannot be created is still asked
    // for, and the file manager says what it finds.
    void openDataDirectory();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showRecognition(bool ready);
    void showPolishing();

    AppState& appState_;
    RiloAPIClient& apiClient_;
    FolderOpener openFolder_;
    QLabel* recognitionSymbol_ = nullptr;
    QLabel* recognitionText_ = nullptr;
    QLabel* polishing_ = nullptr;

    platform::Subscription modelWatch_;  // last: ends before the widgets go
};

}  // namespace rilo
