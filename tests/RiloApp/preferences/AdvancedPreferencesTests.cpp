// The Advanced tab: the recognition status as it changes, the polishing
// status from the stored session, and the data folder's button.
#include <sys/stat.h>

#include <QTest>
#include <cstdlib>
#include <thread>

#include "PreferencesFixture.h"
#include "RiloApp/StandardColor.h"

using namespace testsupport;
using Tab = rilo::PreferencesView::Tab;

namespace {

// Points the home folder at `folder` while it lives.
class HomeFolder {
public:
    explicit HomeFolder(const std::filesystem::path& folder) {
        if (const char* home = std::getenv("HOME")) previous_ = home;
        ::setenv("HOME", folder.c_str(), 1);
    }
    ~HomeFolder() {
        if (previous_)
            ::setenv("HOME", previous_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    std::optional<std::string> previous_;
};

}  // namespace

TEST(AdvancedPreferences, RecognitionTurnsReadyWhileTheTabIsOpenAlsoFromAnotherThread) {
    PreferencesFixture f;
    f.app.state->isModelLoaded = false;
    f.make(Tab::advanced);
    auto* status = f.find<QLabel>("recognitionStatus");
    EXPECT_EQ(status->text(),
              QString::fromUtf8("Not available — check that the pocketsphinx-en-us package is installed"));
    EXPECT_EQ(status->palette().color(QPalette::WindowText), rilo::standardColor(rilo::StandardColor::red));
    const QImage red = f.find<QLabel>("recognitionSymbol")->pixmap().toImage();

    std::thread([&] { f.app.state->isModelLoaded = true; }).join();
    f.settle();
    EXPECT_EQ(status->text(), "Ready");
    EXPECT_EQ(status->palette().color(QPalette::WindowText), rilo::standardColor(rilo::StandardColor::green));
    EXPECT_NE(f.find<QLabel>("recognitionSymbol")->pixmap().toImage(), red);
}

TEST(AdvancedPreferences, PolishingReadsTheStoredSessionWhenShown) {
    PreferencesFixture f;
    f.make(Tab::general);
    auto* polishing = f.find<QLabel>("polishingStatus");
    for (const bool signedIn : {false, true, false}) {
        f.client->setAuthToken(signedIn ? std::optional<std::string>("access") : std::nullopt);
        f.view->selectTab(Tab::advanced);
        f.settle();
        EXPECT_EQ(polishing->text(), signedIn ? "Cloud (active)" : "Sign in to enable");
        f.view->selectTab(Tab::general);
        f.settle();
    }
}

TEST(AdvancedPreferences, OpenInFilesCreatesThePrivateDataFolderOnceAndShowsIt) {
    PreferencesFixture f;
    const auto home = f.app.folder / "home";
    std::filesystem::create_directory(home);
    HomeFolder scopedHome(home);
    f.make(Tab::advanced);
    auto* button = f.find<QPushButton>("openDataDirectory");
    EXPECT_EQ(button->text(), "Open in Files");

    const auto folder = home / ".wrenly";
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(f.opened.size(), static_cast<std::size_t>(press));
        EXPECT_EQ(f.opened.back(), folder);
        ASSERT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}
