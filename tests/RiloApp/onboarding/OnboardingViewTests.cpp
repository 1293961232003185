// The onboarding window offscreen, on a fake permission provider, a fake
// practice (recorder, recogniser, key) and virtual time: what each step shows
// in each state, what its buttons call, and a screenshot of every state in
// <build>/screenshots/.
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "OnboardingFakes.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/onboarding/AskModeStep.h"
#include "RiloApp/onboarding/DictationModeStep.h"
#include "RiloApp/onboarding/OnboardingControls.h"
#include "RiloApp/onboarding/OnboardingStyle.h"
#include "RiloApp/onboarding/OnboardingView.h"
#include "RiloApp/onboarding/SetupStep.h"
#include "platform/desktop/KeyCodes.h"
#include "tests/RiloApp/Motion.h"
#include "tests/RiloApp/WrappedLabels.h"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace rilo {
namespace {

using Step = OnboardingStep;
using S = DictationStatus;

// The widgets of type T under `root` (the views carry no meta-objects of their own).
template <typename T>
QList<T*> all(const QObject* root, const QString& name = QString()) {
    QList<T*> found;
    for (QWidget* widget : root->findChildren<QWidget*>(name))
        if (auto* typed = dynamic_cast<T*>(widget)) found << typed;
    return found;
}

struct Window {
    platform::ManualScheduler scheduler;
    std::shared_ptr<testsupport::PermissionLog> log = std::make_shared<testsupport::PermissionLog>();
    testsupport::ManualTaskRunner* runner = nullptr;
    testsupport::PracticeParts practice;
    int completions = 0;
    std::unique_ptr<OnboardingView> view;

    explicit Window(bool withCompletion = true, bool recogniserLoads = true) {
        auto ownRunner = std::make_unique<testsupport::ManualTaskRunner>();
        runner = ownRunner.get();
        auto state = std::make_unique<OnboardingState>(
            scheduler, std::make_unique<testsupport::FakePermissions>(log),
            std::make_unique<OnboardingDictationManager>(practice.make(scheduler, false)), std::move(ownRunner));
        practice.engine->setupResult = recogniserLoads;
        std::function<void()> onComplete;
        if (withCompletion) onComplete = [this] { ++completions; };
        view = std::make_unique<OnboardingView>(std::move(state), scheduler, std::move(onComplete));
        view->show();
        settle();
    }

    OnboardingState& state() { return view->state(); }
    OnboardingDictationManager& dictation() { return state().dictationManager(); }

    void settle() {
        for (int round = 0; round < 20; ++round) {
            scheduler.runPending();
            const bool ran = runner->runAll() | practice.runner->runAll();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            if (!ran) break;
        }
    }
    void goTo(Step step) {
        while (state().currentStep.get() != step) {
            state().advance();
            settle();
        }
    }
    void wait(double seconds) {
        scheduler.advance(platform::Seconds(seconds));
        settle();
    }
    void dictate(const std::string& transcript) {
        practice.engine->transcript = transcript;
        practice.keys->fnDown();
        settle();
        practice.keys->fnUp();
        settle();
    }

    [[nodiscard]] QWidget* step() const { return view->currentStepView(); }
    [[nodiscard]] QList<QAbstractButton*> buttons(const QString& text) const {
        QList<QAbstractButton*> found;
        for (QAbstractButton* button : step()->findChildren<QAbstractButton*>())
            if (button->text() == text && button->isVisibleTo(view.get())) found << button;
        return found;
    }
    [[nodiscard]] bool has(const QString& button) const { return !buttons(button).isEmpty(); }
    void click(const QString& text) {
        const auto found = buttons(text);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        ASSERT_TRUE(found.front()->isEnabled()) << text.toStdString();
        found.front()->click();
        settle();
    }
    // Every text the step shows: labels and wrapped texts.
    [[nodiscard]] QStringList texts() const {
        QStringList shown;
        for (QLabel* label : step()->findChildren<QLabel*>())
            if (label->isVisibleTo(view.get()) && !label->text().isEmpty()) shown << label->text();
        for (WrappedText* text : all<WrappedText>(step()))
            if (text->isVisibleTo(view.get())) shown << text->text();
        return shown;
    }
    [[nodiscard]] bool shows(const QString& text) const { return texts().contains(text); }
    [[nodiscard]] QString statusLine() const {
        auto* line = step()->findChild<QLabel*>("statusLine");
        return line && line->isVisibleTo(view.get()) ? line->text() : QString();
    }
    [[nodiscard]] QAbstractButton* recordButton() const {
        for (QAbstractButton* button : step()->findChildren<QAbstractButton*>())
            if (button->text().endsWith("Recording")) return button;
        return nullptr;
    }

    void screenshot(const QString& name) const {
        // The fades and moves are at their ends in a screenshot; endless pulses stay where they are.
        for (QAbstractAnimation* animation : view->findChildren<QAbstractAnimation*>())
            if (animation->state() == QAbstractAnimation::Running && animation->totalDuration() >= 0)
                animation->setCurrentTime(animation->totalDuration());
        QCoreApplication::processEvents();
        const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
        QDir().mkpath(folder);
        ASSERT_TRUE(view->grab().save(folder + "/OnboardingView-" + name + ".png"));
        testsupport::expectWrappedLabelsUncut(*view, "OnboardingView-" + name.toStdString());
    }
};

TEST(OnboardingView, ShowsEveryStepInItsMainStates) {
    Window w;
    EXPECT_EQ(w.view->size(), QSize(960, 680));
    EXPECT_TRUE(w.shows("Let's get started"));
    w.screenshot("welcome");
    w.click("Continue");
    EXPECT_TRUE(w.shows("You control your data"));
    w.screenshot("setup");
    w.click("Continue");
    EXPECT_EQ(w.buttons("Allow").size(), 4);
    w.screenshot("permissions-none");
    w.log->grantAll(true);
    w.wait(0.8);
    EXPECT_TRUE(w.shows("Microphone — granted"));
    w.screenshot("permissions-all");
    w.click("Continue");
    EXPECT_EQ(w.statusLine(), "Ready to dictate.");
    w.screenshot("dictation-idle");
    w.practice.keys->fnDown();
    w.settle();
    EXPECT_TRUE(w.shows("Recording... speak now"));
    w.screenshot("dictation-recording");
    w.practice.engine->transcript = "Hello, thanks for the call this morning.";
    w.practice.keys->fnUp();
    w.settle();
    EXPECT_TRUE(w.shows("Hello, thanks for the call this morning."));
    w.screenshot("dictation-done");
    w.practice.engine->failure = "no audio";
    w.dictate("unheard");
    EXPECT_EQ(w.dictation().status.get().kind(), DictationStatus::Kind::error);
    w.screenshot("dictation-error");
    w.practice.engine->failure.reset();
    w.click("Continue");
    EXPECT_EQ(w.statusLine(), "Ready to record a command.");
    w.screenshot("ask-ready");
    w.dictate("Turn this into a bullet point list");
    EXPECT_TRUE(w.shows("Transforming text..."));
    w.screenshot("ask-processing");
    w.wait(1.2);
    w.screenshot("ask-transformed");
    w.click("Continue");
    EXPECT_TRUE(w.shows("You're all set!"));
    w.screenshot("done");
}

TEST(OnboardingView, ShowsTheProgressBarFromSetupOnWithTheReachedSegments) {
    struct Row {
        Step step;
        int complete;  // -1: no bar
    };
    const std::vector<Row> rows = {{Step::welcome, -1},      {Step::setup, 1},   {Step::permissions, 2},
                                   {Step::dictationMode, 3}, {Step::askMode, 4}, {Step::done, 4}};
    Window w;
    for (const Row& row : rows) {
        SCOPED_TRACE(rawValue(row.step));
        w.goTo(row.step);
        OnboardingProgressBar* bar = w.view->progressBar();
        if (row.complete < 0) {
            EXPECT_EQ(bar, nullptr);
            EXPECT_EQ(w.step()->geometry(), QRect(0, 0, 960, 680));
        } else {
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->completeSegments(), row.complete);
        }
    }
}

TEST(OnboardingView, StaysDarkOnALightDesktop) {
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(QPalette(Qt::white));
    Window w;
    w.goTo(Step::setup);
    const QImage shot = w.view->grab().toImage();
    EXPECT_EQ(shot.pixelColor(2, shot.height() - 2).rgb(), QColor::fromRgbF(0.078f, 0.078f, 0.086f).rgb());
    auto* picker = w.step()->findChild<QComboBox*>("languagePicker");
    EXPECT_LT(picker->palette().color(QPalette::Button).lightness(), 64);
    EXPECT_EQ(picker->palette().color(QPalette::ButtonText), QColor(Qt::white));
    QApplication::setPalette(desktop);
}

TEST(OnboardingView, FinishRunsTheCompletionWhenThereIsOne) {
    for (const bool withCompletion : {true, false}) {
        SCOPED_TRACE(withCompletion);
        Window w(withCompletion);
        w.goTo(Step::done);
        w.click("Finish");
        w.click("Finish");
        EXPECT_EQ(w.completions, withCompletion ? 2 : 0);
        EXPECT_TRUE(w.view->isVisible());
        EXPECT_EQ(w.state().currentStep.get(), Step::done);
    }
}

TEST(OnboardingView, AnInstructionShowsAKeyCapOnlyForAKeyAndNamesTheDictationKey) {
    StepInstruction withKey(1, "Hold", QString("fn"), "key or press fn+Space to toggle.");
    StepInstruction withoutKey(2, "Speak", std::nullopt, "your message");
    const QString dictationKey = QString::fromStdString(platform::keyLabel(platform::keycode::function));
    ASSERT_EQ(all<KeyCap>(&withKey).size(), 1);
    EXPECT_EQ(all<KeyCap>(&withKey).front()->label(), dictationKey);
    QStringList texts;
    for (QLabel* label : withKey.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("key or press " + dictationKey + "+Space to toggle."));
    EXPECT_TRUE(all<KeyCap>(&withoutKey).isEmpty());
    withoutKey.resize(withoutKey.sizeHint());
    withoutKey.show();
    const auto words = withoutKey.findChildren<QLabel*>();
    ASSERT_EQ(words.size(), 2);
    EXPECT_EQ(words[1]->x() - words[0]->geometry().right() - 1, 4);
    StepInstruction ask(1, "Press", QString("⌃⌥A"), "or click the button below.");
    EXPECT_EQ(all<KeyCap>(&ask).front()->label(), "Ctrl+Alt+A");
}

TEST(OnboardingView, SetupFollowsTheStateInCardsBadgeAndPicker) {
    Window w;
    w.goTo(Step::setup);
    auto cards = all<ChoiceCard>(w.step());
    ASSERT_EQ(cards.size(), 2);
    auto* picker = w.step()->findChild<QComboBox*>("languagePicker");
    auto* badge = w.step()->findChild<QLabel*>("primaryLanguage");
    QStringList offered;
    for (int i = 0; i < picker->count(); ++i) offered << picker->itemText(i);
    EXPECT_EQ(offered, QStringList({"English", "Spanish", "French", "German", "Italian", "Portuguese", "Danish",
                                    "Japanese", "Chinese", "Korean"}));
    EXPECT_FALSE(cards[0]->isSelected());
    EXPECT_TRUE(cards[1]->isSelected());
    EXPECT_EQ(badge->text(), "English");
    EXPECT_EQ(picker->currentText(), "English");

    cards[0]->click();
    EXPECT_EQ(w.state().dataSharing.get(), DataSharingChoice::helpImprove);
    cards[0]->click();
    EXPECT_TRUE(cards[0]->isSelected());
    EXPECT_FALSE(cards[1]->isSelected());
    picker->setCurrentText("Danish");
    EXPECT_EQ(badge->text(), "Danish");
    EXPECT_EQ(w.state().selectedLanguage.get(), "Danish");
    w.click("Continue");
    EXPECT_EQ(w.state().currentStep.get(), Step::permissions);
}

TEST(OnboardingView, SetupCardsLineUpWithTheHeadingsAboveAndBelow) {
    Window w;
    w.goTo(Step::setup);
    w.view->resize(960, 680);
    QCoreApplication::processEvents();
    const auto leftOf = [&](const QString& heading) {
        for (QLabel* label : w.step()->findChildren<QLabel*>())
            if (label->text() == heading) return label->mapTo(w.step(), QPoint()).x();
        ADD_FAILURE() << "no heading " << heading.toStdString();
        return -1;
    };
    const int headings = leftOf("You control your data");
    EXPECT_EQ(leftOf("What languages do you speak?"), headings);
    for (ChoiceCard* card : all<ChoiceCard>(w.step())) {
        onboarding::Card* shape = nullptr;
        for (QWidget* child : card->findChildren<QWidget*>())
            if (!shape) shape = dynamic_cast<onboarding::Card*>(child);
        ASSERT_NE(shape, nullptr);
        // The drawn card begins inside its shadow's margin.
        EXPECT_EQ(shape->mapTo(w.step(), QPoint(shape->shadowMargin(), 0)).x(), headings) << card->text().toStdString();
    }
}

TEST(OnboardingView, PermissionCardsShowTheFlagsAndSkipOnlyWhileOneIsMissing) {
    struct Row {
        const char* name;
        bool grantedAtFirst;
        int allowButtons;
        bool skip;
        QStringList titles;
    };
    const std::vector<Row> rows = {
        {"none granted",
         false,
         4,
         true,
         {"Microphone", "Speech Recognition", "Accessibility", "Screen & Audio Recording"}},
        {"all granted",
         true,
         0,
         false,
         {"Microphone — granted", "Speech Recognition — granted", "Accessibility — granted",
          "Screen & Audio Recording — granted"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Window w;
        w.log->grantAll(row.grantedAtFirst);
        w.goTo(Step::permissions);
        EXPECT_EQ(w.buttons("Allow").size(), row.allowButtons);
        EXPECT_EQ(w.has("Skip for now"), row.skip);
        EXPECT_TRUE(w.has("Continue"));
        QStringList titles;
        for (QLabel* title : w.step()->findChildren<QLabel*>("permissionTitle")) titles << title->text();
        EXPECT_EQ(titles, row.titles);
    }
}

TEST(OnboardingView, PermissionGrantedWhileShownTurnsItsCardAndAllowAsksForIt) {
    Window w;
    w.goTo(Step::permissions);
    w.buttons("Allow")[0]->click();
    w.settle();
    EXPECT_EQ(w.log->opened, std::vector{Permission::microphone});
    w.log->granted[Permission::microphone] = true;
    w.wait(0.8);
    EXPECT_TRUE(w.shows("Wrenly can hear your voice."));
    EXPECT_TRUE(w.shows("Required for hotkeys and inserting text. Toggle Wrenly ON in Settings."));
    EXPECT_EQ(w.buttons("Allow").size(), 3);
    w.log->grantAll(true);
    w.wait(0.8);
    EXPECT_FALSE(w.has("Skip for now"));
    w.log->grantAll(false);  // withdrawn in the settings: the cards stay granted
    w.wait(0.8);
    EXPECT_EQ(w.buttons("Allow").size(), 0);
}

TEST(OnboardingView, LeavingOrHidingThePermissionsStepStopsThePoll) {
    for (const char* button : {"Continue", "Skip for now"}) {
        SCOPED_TRACE(button);
        Window w;
        w.goTo(Step::permissions);
        EXPECT_TRUE(w.state().isPollingPermissions());
        w.click(button);
        EXPECT_FALSE(w.state().isPollingPermissions());
        EXPECT_EQ(w.state().currentStep.get(), Step::dictationMode);
    }
    Window w;
    w.goTo(Step::permissions);
    w.view->hide();
    EXPECT_FALSE(w.state().isPollingPermissions());
    w.view->show();
    EXPECT_TRUE(w.state().isPollingPermissions());
}

TEST(OnboardingView, DictationStatusLineAndRecordButtonFollowEveryStatus) {
    struct Row {
        DictationStatus status;
        QString line;
        bool enabled;
    };
    const std::vector<Row> rows = {
        {S::idle(), "", false},
        {S::settingUp(), "Setting up...", false},
        {S::ready(), "Ready to dictate.", true},
        {S::recording(), "", true},
        {S::transcribing(), "Transcribing...", false},
        {S::done("some words"), "Your words appeared on the right!", true},
        {S::error("Voice recognition not ready"), "Voice recognition not ready", false},
    };
    Window w;
    w.goTo(Step::dictationMode);
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.status));
        w.dictation().status = row.status;
        EXPECT_EQ(w.statusLine(), row.line);
        EXPECT_EQ(w.recordButton()->isEnabled(), row.enabled);
        EXPECT_EQ(w.recordButton()->text(), row.status == S::recording() ? "Stop Recording" : "Start Recording");
    }
}

// A practice recording's button and dot pulse only while the window is on screen.
TEST(OnboardingView, TheRecordingPulsesOnlyWhileTheWindowIsOnScreen) {
    using testsupport::movesWithin;
    Window w;
    w.goTo(Step::dictationMode);
    w.dictation().status = S::recording();
    w.settle();
    QWidget* button = w.recordButton();
    QWidget* dot = nullptr;  // the class is not known to Qt's own casts
    for (auto* widget : w.view->findChildren<QWidget*>())
        if (dynamic_cast<RecordingIndicator*>(widget) && widget->isVisible()) dot = widget;
    ASSERT_NE(dot, nullptr);
    const std::vector<std::pair<std::string, std::function<void()>>> steps{
        {"shown", [] {}},
        {"minimised", [&] { w.view->showMinimized(); }},
        {"restored", [&] { w.view->showNormal(); }},
        {"closed", [&] { w.view->hide(); }},
    };
    for (const auto& [what, act] : steps) {
        act();
        const bool seen = w.view->isVisible() && !w.view->isMinimized();
        const int limit = seen ? testsupport::movesBefore() : testsupport::stillFor;
        EXPECT_EQ(movesWithin(*button, limit), seen) << what;
        EXPECT_EQ(movesWithin(*dot, limit), seen) << what;
    }
}

TEST(OnboardingView, DictationStepSetsUpListensAndOffersContinueAfterTheFirstSuccess) {
    Window w;
    w.goTo(Step::dictationMode);
    EXPECT_TRUE(w.dictation().isListeningForHotkey());
    EXPECT_FALSE(w.has("Continue"));
    EXPECT_TRUE(w.has("Skip"));
    w.dictate("hello there");
    EXPECT_TRUE(w.has("Continue"));
    EXPECT_TRUE(w.shows("hello there"));
    w.dictate("");
    EXPECT_EQ(w.statusLine(), "Nice! Try again or continue.");
    EXPECT_TRUE(w.has("Continue"));
    EXPECT_TRUE(w.shows("Try saying something like..."));
    w.recordButton()->click();
    w.settle();
    EXPECT_EQ(w.dictation().status.get(), S::recording());
    w.click("Skip");
    EXPECT_EQ(w.state().currentStep.get(), Step::askMode);
    EXPECT_EQ(w.dictation().status.get(), S::ready());  // the ask step's reset discarded the recording
    EXPECT_FALSE(w.practice.recorder->isRecording());
}

TEST(OnboardingView, DictationWithoutARecogniserShowsTheReasonAndOnlySkip) {
    Window w(true, false);
    w.goTo(Step::dictationMode);
    EXPECT_EQ(w.statusLine(), OnboardingDictationManager::setupFailedText);
    EXPECT_FALSE(w.recordButton()->isEnabled());
    EXPECT_TRUE(w.has("Skip"));
    EXPECT_FALSE(w.has("Continue"));
}

TEST(OnboardingView, AnyCommandTransformsTheNoteAfterThePauseAndLaterOnesOnlyRenameIt) {
    for (const std::string command : {"Turn this into a bullet point list", "banana"}) {
        SCOPED_TRACE(command);
        Window w;
        w.goTo(Step::dictationMode);
        w.goTo(Step::askMode);
        EXPECT_FALSE(w.has("Continue"));
        w.dictate(command);
        EXPECT_TRUE(w.shows("Transforming text..."));
        EXPECT_EQ(w.statusLine(), "Ready to record a command.");
        w.wait(1.1);
        EXPECT_TRUE(w.shows("Transforming text..."));
        w.wait(0.1);
        QStringList bullets;
        for (WrappedText* item : all<WrappedText>(w.step(), "bulletItem")) bullets << item->text();
        EXPECT_EQ(bullets, AskModeMockup::bulletItems());
        EXPECT_EQ(bullets.size(), 8);
        EXPECT_TRUE(w.shows("Transformed by: \"" + QString::fromStdString(command) + "\""));
        EXPECT_EQ(w.statusLine(), "The text was transformed by your voice!");
        EXPECT_TRUE(w.has("Continue"));

        w.practice.keys->fnDown();
        w.settle();
        EXPECT_EQ(w.statusLine(), "The text was transformed by your voice!");
        EXPECT_TRUE(w.shows("Listening for your command..."));
        w.practice.engine->transcript = "again";
        w.practice.keys->fnUp();
        w.settle();
        EXPECT_FALSE(w.shows("Transforming text..."));
        EXPECT_TRUE(w.shows("Transformed by: \"again\""));
        EXPECT_EQ(all<WrappedText>(w.step(), "bulletItem").size(), 8);
    }
}

TEST(OnboardingView, ArrivingWithADictationDoneShowsThePlainNote) {
    Window w;
    w.goTo(Step::dictationMode);
    w.dictate("first words");
    ASSERT_TRUE(w.dictation().hasDictatedOnce.get());
    w.click("Continue");
    w.wait(2);
    EXPECT_FALSE(w.dictation().hasDictatedOnce.get());
    EXPECT_FALSE(w.shows("Transforming text..."));
    EXPECT_TRUE(w.shows(AskModeMockup::originalText()));
    EXPECT_FALSE(w.has("Continue"));
}

TEST(OnboardingView, AWindowClosedDuringThePauseLeavesNothingToRun) {
    Window w;
    w.goTo(Step::dictationMode);
    w.goTo(Step::askMode);
    w.dictate("make a list");
    ASSERT_TRUE(w.shows("Transforming text..."));
    w.view.reset();
    EXPECT_EQ(w.scheduler.pendingTimers(), 0u);
    w.scheduler.advance(platform::Seconds(2));
}

}  // namespace
}  // namespace rilo
