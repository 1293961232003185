// The integrations page offscreen: four fixed rows between three dividers,
// and "Connect" opening the web dashboard through the injected opener.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QtTest/QTest>

#include "MainWindowFixture.h"
#include "RiloApp/main/IntegrationsContent.h"
#include "tests/RiloApp/WrappedLabels.h"

using namespace rilo;
using testsupport::MainWindowFixture;

TEST(IntegrationsContent, FourRowsWithDividersBetweenEachOpeningTheSameDashboardPage) {
    MainWindowFixture w;
    w.make();
    w.view->selectTab(MenuBarTab::integrations);
    w.settle();
    const auto rows = w.visible("integrationRow");
    const auto dividers = w.visible("rowDivider");
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(dividers.size(), 3u);
    for (std::size_t i = 0; i < dividers.size(); ++i) {
        const auto y = [&](QWidget* widget) { return widget->mapTo(w.view.get(), QPoint()).y(); };
        EXPECT_GT(y(dividers[i]), y(rows[i]));
        EXPECT_LT(y(dividers[i]), y(rows[i + 1]));
    }
    QStringList names;
    for (auto* label : w.visible<QLabel>("integrationName")) names << label->text();
    EXPECT_EQ(names, (QStringList{"Attio", "Hubspot", "Zapier", "Slack"}));
    const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);
    ASSERT_TRUE(w.view->page()->grab().save(folder + "/IntegrationsContent-list.png"));
    testsupport::expectWrappedLabelsUncut(*w.view->page(), "IntegrationsContent-list");

    const auto settingsBefore = w.app.state->settings.get();
    for (auto* button : w.visible<QPushButton>("connectButton")) {
        EXPECT_EQ(button->text(), "Connect");
        QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(w.openedURLs, std::vector<std::string>(4, w.web.service.baseURL() + "/dashboard/integrations"));
    EXPECT_EQ(w.app.state->settings.get(), settingsBefore);
}

TEST(IntegrationsContent, APlainHttpAddressOfAnotherMachineOpensNothing) {
    std::vector<std::string> opened;
    IntegrationsContent page("http://app.getwrenly.ai", [&](const std::string& url) { opened.push_back(url); });
    for (auto* button : page.findChildren<QPushButton*>("connectButton")) QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(opened.empty());
}
