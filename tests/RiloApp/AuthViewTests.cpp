// The sign-in window rendered offscreen in each of its panels, driven by a
// scripted service on virtual time; writes a screenshot of each panel to
// <build>/screenshots/ for review.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QStackedWidget>
#include <deque>
#include <stdexcept>

#include "RiloApp/AuthView.h"
#include "platform/foundation/ManualScheduler.h"
#include "service/RiloDeviceAuthService.h"
#include "tests/RiloApp/WrappedLabels.h"

using namespace rilo;

namespace {

class Application : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "RiloAppViewsTests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

const auto* const application = ::testing::AddGlobalTestEnvironment(new Application);

class InlineRunner final : public BackgroundRunner {
public:
    void run(std::function<void()> work) override { work(); }
};

class ScriptedService final : public DeviceAuthService {
public:
    DeviceCode requestDeviceCode(std::stop_token) override {
        if (failCodeRequest) throw std::runtime_error("offline");
        return code;
    }
    DevicePollResult pollDeviceCode(const std::string&, std::stop_token) override {
        if (answers.empty()) return {};
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void storeAccessToken(const std::string&) override {}
    std::string baseURL() const override { return "https://getwrenly.ai"; }

    DeviceCode code{"WRN-4821", "https://getwrenly.ai/connect", 600};
    bool failCodeRequest = false;
    std::deque<DevicePollResult> answers;
};

struct Window {
    platform::ManualScheduler scheduler;
    ScriptedService service;
    int completions = 0;
    std::unique_ptr<AuthView> view;

    Window() { view = makeView(); }
    std::unique_ptr<AuthView> makeView() {
        auto model = std::make_unique<DeviceAuthViewModel>(service, scheduler, DeviceAuthViewModel::URLOpener{},
                                                           std::make_unique<InlineRunner>());
        return std::make_unique<AuthView>(std::move(model), scheduler, [this] { ++completions; });
    }
    void show() {
        view->show();
        QApplication::processEvents();
    }
    void advance(double seconds) {
        scheduler.advance(platform::Seconds(seconds));
        QApplication::processEvents();
    }
    // Texts of the labels and buttons visible in the window, top to bottom.
    [[nodiscard]] QStringList visibleTexts() const {
        QStringList texts;
        for (auto* label : view->findChildren<QLabel*>())
            if (label->isVisibleTo(view.get()) && !label->text().isEmpty()) texts << label->text();
        for (auto* button : view->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(view.get()) && !button->text().isEmpty()) texts << button->text();
        return texts;
    }
    [[nodiscard]] QAbstractButton* button(const QString& title) const {
        for (auto* button : view->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(view.get()) && button->text() == title) return button;
        return nullptr;
    }
    [[nodiscard]] QLabel* label(const QString& text) const {
        for (auto* label : view->findChildren<QLabel*>())
            if (label->isVisibleTo(view.get()) && label->text() == text) return label;
        return nullptr;
    }
    void screenshot(const QString& state) const {
        const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
        QDir().mkpath(folder);
        ASSERT_TRUE(view->grab().save(folder + "/AuthView-" + state + ".png"));
        testsupport::expectWrappedLabelsUncut(*view, "AuthView-" + state.toStdString());
    }
};

}  // namespace

TEST(AuthView, ShowsEachPanelInTurnFromSetUpToConnected) {
    Window w;
    EXPECT_EQ(w.view->size(), QSize(480, 560));
    w.show();  // showing asks for a code
    EXPECT_TRUE(w.visibleTexts().contains("Setting up..."));
    EXPECT_TRUE(w.visibleTexts().contains("Voice-powered productivity for Linux"));
    w.screenshot("loading");

    w.advance(0.5);
    const auto codePanel = w.visibleTexts();
    for (const char* expected :
         {"Sign in with your browser", "Open getwrenly.ai and connect your account", "Sign in with Browser", "or",
          "Or enter this code on getwrenly.ai/connect", "WRN-4821", "Click to copy", "Code expires in 10:00"})
        EXPECT_TRUE(codePanel.contains(expected)) << expected << " in " << codePanel.join(" | ").toStdString();
    w.screenshot("showCode");

    w.button("Sign in with Browser")->click();
    QApplication::processEvents();
    const auto waiting = w.visibleTexts();
    for (const char* expected :
         {"Waiting for approval...", "Complete sign-in in your browser.\nThis will update automatically.", "WRN-4821",
          "Code expires in 10:00", "Get new code"})
        EXPECT_TRUE(waiting.contains(expected)) << expected;
    w.screenshot("waitingForApproval");

    w.service.answers.push_back({DevicePollResult::Status::approved, "access-1", "ada@example.com", "Ada"});
    w.advance(3);
    EXPECT_TRUE(w.visibleTexts().contains("Connected!"));
    EXPECT_TRUE(w.visibleTexts().contains("ada@example.com"));
    w.screenshot("connected");
    EXPECT_EQ(w.completions, 0);
    w.advance(1.5);
    EXPECT_EQ(w.completions, 1);
    w.advance(10);
    EXPECT_EQ(w.completions, 1);
}

TEST(AuthView, ErrorPanelOffersTryAgain) {
    Window w;
    w.service.failCodeRequest = true;
    w.show();
    w.advance(0.1);
    EXPECT_TRUE(w.visibleTexts().contains("Can't reach Wrenly servers. Check your connection."));
    w.screenshot("error");
    w.service.failCodeRequest = false;
    w.button("Try Again")->click();
    EXPECT_TRUE(w.visibleTexts().contains("Setting up..."));
    w.advance(0.1);
    EXPECT_TRUE(w.visibleTexts().contains("WRN-4821"));

    w.view->model().errorMessage = std::nullopt;
    w.view->model().state = AuthState::error;
    QApplication::processEvents();
    EXPECT_TRUE(w.visibleTexts().contains("Something went wrong"));
}

// The web client made with a base address from the settings that is no web
// address, or plain http to another machine: the window says where the fix
// is, not that the network failed, as no request is ever sent.
TEST(AuthView, AServiceAddressThatIsNoWebAddressIsReportedAsSuch) {
    for (const char* address : {"not a url", "127.0.0.1:8766", "http://example.org"}) {
        SCOPED_TRACE(address);
        platform::ManualScheduler scheduler;
        RiloAPIClient::Dependencies dependencies;
        dependencies.mainScheduler = &scheduler;
        RiloAPIClient client(address, std::move(dependencies));
        RiloDeviceAuthService service(client);
        auto model = std::make_unique<DeviceAuthViewModel>(service, scheduler, DeviceAuthViewModel::URLOpener{},
                                                           std::make_unique<InlineRunner>());
        AuthView view(std::move(model), scheduler, [] {});
        view.show();
        QApplication::processEvents();
        scheduler.advance(platform::Seconds(0.1));
        QApplication::processEvents();

        const QString expected = "The service address in Wrenly's settings is not a valid web address.";
        QLabel* shown = nullptr;
        for (auto* label : view.findChildren<QLabel*>())
            if (label->isVisibleTo(&view) && label->text() == expected) shown = label;
        ASSERT_NE(shown, nullptr);
        for (auto* label : view.findChildren<QLabel*>())
            EXPECT_FALSE(label->isVisibleTo(&view) && label->text().startsWith("Can't reach")) << "a network problem";
        // Whole, inside the window, and not cut by its layout.
        EXPECT_TRUE(view.rect().contains(QRect(shown->mapTo(&view, QPoint(0, 0)), shown->size())));
        testsupport::expectWrappedLabelsUncut(view, "AuthView-invalidServiceAddress");
        const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
        QDir().mkpath(folder);
        EXPECT_TRUE(view.grab().save(folder + "/AuthView-invalidServiceAddress.png"));
    }
}

TEST(AuthView, ClickingTheCodeCopiesItAndSaysSoForTwoSeconds) {
    Window w;
    w.show();
    w.advance(0.1);
    QGuiApplication::clipboard()->setText("something else");
    w.button("WRN-4821")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "WRN-4821");
    QLabel* caption = w.label("Copied!");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor::fromRgbF(0.08, 0.6, 0.35));
    w.advance(1.9);
    EXPECT_NE(w.label("Copied!"), nullptr);
    w.advance(0.1);
    EXPECT_NE(w.label("Click to copy"), nullptr);
}

TEST(AuthView, WaitingPanelHidesTheExpiryLineOnceExpiredAndConnectedHidesAMissingEmail) {
    Window w;
    w.service.code.expiresIn = 4;
    w.show();
    w.advance(0.1);
    w.button("Sign in with Browser")->click();
    w.advance(4.5);  // one pending poll; the countdown reaches zero
    EXPECT_EQ(w.view->model().timeRemaining.get(), "Expired");
    for (const auto& text : w.visibleTexts()) EXPECT_FALSE(text.startsWith("Code expires in")) << text.toStdString();

    Window approved;
    approved.service.answers.push_back({DevicePollResult::Status::approved, "access-1", std::nullopt, std::nullopt});
    approved.show();
    approved.advance(0.1);
    approved.button("Sign in with Browser")->click();
    approved.advance(3);
    EXPECT_TRUE(approved.visibleTexts().contains("Connected!"));
    EXPECT_EQ(approved.visibleTexts().filter("@").size(), 0);
}

TEST(AuthView, CompletionRunsOnlyOnAChangeToAuthenticated) {
    Window w;
    w.view.reset();
    auto model = std::make_unique<DeviceAuthViewModel>(w.service, w.scheduler, DeviceAuthViewModel::URLOpener{},
                                                       std::make_unique<InlineRunner>());
    model->isAuthenticated = true;
    int completions = 0;
    AuthView view(std::move(model), w.scheduler, [&] { ++completions; });
    view.show();
    QApplication::processEvents();
    EXPECT_EQ(completions, 0);
    view.model().isAuthenticated = false;
    view.model().isAuthenticated = true;
    EXPECT_EQ(completions, 1);
}
