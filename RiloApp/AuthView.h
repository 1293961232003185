// The sign-in window's content: a fixed 480 × 560 dark screen with the
// product mark and one panel per sign-in state (setting up, the code, waiting
// for approval, connected, error). It asks for a code when first shown, only
// reflects the model's published values, and calls its completion when the
// model reports the device approved.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"
#include "service/DeviceAuthViewModel.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace rilo {

class RiloAPIClient;

class AuthView : public QWidget {
public:
    // The window of the application: signs in through `client`.
    AuthView(RiloAPIClient& client, platform::Scheduler& mainScheduler, std::function<void()> onAuthenticated,
             QWidget* parent = nullptr);
    // Around a model made elsewhere (tests hand in one with a scripted service).
    AuthView(std::unique_ptr<DeviceAuthViewModel> model, platform::Scheduler& mainScheduler,
             std::function<void()> onAuthenticated, QWidget* parent = nullptr);
    ~AuthView() override;

    [[nodiscard]] DeviceAuthViewModel& model() { return *model_; }

    static constexpr int width = 480;
    static constexpr int height = 560;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    QWidget* buildLoadingPanel();
    QWidget* buildCodePanel();
    QWidget* buildWaitingPanel();
    QWidget* buildConnectedPanel();
    QWidget* buildErrorPanel();
    void subscribe();
    void copyCode();
    void showPanel(int index);
    void updateWaitingExpiry();

    std::unique_ptr<DeviceAuthService> ownedService_;  // only for the application's constructor
    std::unique_ptr<DeviceAuthViewModel> model_;
    platform::Scheduler& scheduler_;
    std::function<void()> onAuthenticated_;
    bool requestedCode_ = false;
    bool lastAuthenticated_ = false;
    bool sawAuthenticated_ = false;

    QStackedWidget* panels_ = nullptr;
    QLabel* codeLabel_ = nullptr;
    QPushButton* codeBox_ = nullptr;
    QLabel* copyCaption_ = nullptr;
    QLabel* codeExpiry_ = nullptr;
    QLabel* waitingCode_ = nullptr;
    QLabel* waitingExpiry_ = nullptr;
    QLabel* connectedEmail_ = nullptr;
    QLabel* errorText_ = nullptr;

    std::vector<platform::Subscription> copyResets_;
    std::vector<platform::Subscription> subscriptions_;  // last: end before the widgets and the model go
};

}  // namespace rilo
