// The preferences window offscreen over a real application state (its store
// in a temporary folder, fakes for its engines, virtual time) and a real web
// client whose session lives in an in-memory secret store. The data folder is
// shown through a recording opener.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "AppStateFixture.h"
#include "InlineRunner.h"
#include "RiloApp/preferences/PreferencesRecords.h"
#include "RiloApp/preferences/PreferencesView.h"
#include "service/RiloAPIClient.h"
#include "tests/RiloApp/WrappedLabels.h"

namespace testsupport {

struct PreferencesFixture {
    AppStateFixture app;
    platform::ManualScheduler clientScheduler;
    std::unique_ptr<rilo::RiloAPIClient> client = makeClient();
    std::vector<std::filesystem::path> opened;
    std::unique_ptr<rilo::PreferencesView> view;

    PreferencesFixture() {
        app.state->initialize();
        app.settle();
    }

    std::unique_ptr<rilo::RiloAPIClient> makeClient() {
        rilo::RiloAPIClient::Dependencies dependencies;
        dependencies.secrets = std::make_shared<platform::InMemorySecretStore>();
        dependencies.mainScheduler = &clientScheduler;
        dependencies.runner = std::make_unique<InlineRunner>();
        // Nothing here talks to the service; the address only has to be local.
        return std::make_unique<rilo::RiloAPIClient>("http://127.0.0.1:9", std::move(dependencies));
    }

    void make(rilo::PreferencesView::Tab tab = rilo::PreferencesView::Tab::general) {
        view.reset();
        rilo::PreferencesView::Services services;
        services.clock = &app.scheduler.clock();
        services.openFolder = [this](const std::filesystem::path& folder) { opened.push_back(folder); };
        view = std::make_unique<rilo::PreferencesView>(*app.state, *client, std::move(services));
        view->selectTab(tab);
        view->show();
        settle();
    }
    void settle() const {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }

    template <typename Widget>
    [[nodiscard]] Widget* find(const char* name) const {
        auto* widget = view->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    [[nodiscard]] QWidget* page(rilo::PreferencesView::Tab tab) const { return view->content(tab); }
    // The texts the tab shows, labels and buttons alike.
    [[nodiscard]] QStringList visibleTexts(rilo::PreferencesView::Tab tab) const {
        QWidget* content = page(tab);
        QStringList texts;
        for (auto* label : content->findChildren<QLabel*>())
            if (label->isVisibleTo(content) && !label->text().isEmpty()) texts << label->text();
        for (auto* button : content->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(content) && !button->text().isEmpty()) texts << button->text();
        return texts;
    }
    // The store notice of `tab`, empty while hidden.
    [[nodiscard]] QString notice(rilo::PreferencesView::Tab tab) const {
        auto* label = page(tab)->findChild<QLabel*>("storeNotice");
        return label && label->isVisibleTo(page(tab)) ? label->text() : QString();
    }
    void screenshot(const QString& name) const {
        const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
        QDir().mkpath(folder);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        ASSERT_TRUE(view->grab().save(folder + "/PreferencesView-" + name + ".png"));
        testsupport::expectWrappedLabelsUncut(*view, "PreferencesView-" + name.toStdString());
    }

    // The stored settings document as JSON, as another reader sees it.
    [[nodiscard]] nlohmann::json storedSettingsDocument() const {
        nlohmann::json document;
        rilo::DatabaseQueue(app.databaseURL()).read([&](rilo::Database& database) {
            database.forEachRow("SELECT value FROM settings WHERE key = 'appSettings'", {}, [&](const rilo::Row& row) {
                document = nlohmann::json::parse(row.textAt(0).value_or("null"));
                return false;
            });
        });
        return document;
    }
    // A fresh store instance on the same file.
    [[nodiscard]] std::unique_ptr<rilo::DatabaseStorage> reopenedStore() const {
        static platform::InMemorySecretStore secrets;
        return std::make_unique<rilo::DatabaseStorage>(app.databaseURL(), secrets, app.scheduler.clock());
    }
    // Counts the settings row's writes from now on: the first inserts it,
    // later ones update it.
    void countSettingsSaves() const {
        app.storeExecute("CREATE TABLE IF NOT EXISTS settingsSaves (at INTEGER)");
        for (const char* operation : {"INSERT", "UPDATE"})
            app.storeExecute(std::string("CREATE TRIGGER IF NOT EXISTS count") + operation + "Settings AFTER " +
                             operation + " ON settings BEGIN INSERT INTO settingsSaves VALUES (1); END");
    }
    [[nodiscard]] std::int64_t settingsSaves() const {
        std::int64_t count = 0;
        rilo::DatabaseQueue(app.databaseURL()).read([&](rilo::Database& database) {
            database.forEachRow("SELECT COUNT(*) FROM settingsSaves", {}, [&](const rilo::Row& row) {
                count = row.integerAt(0).value_or(-1);
                return false;
            });
        });
        return count;
    }
};

// Another connection that holds the store's write lock while it lives, as a
// second instance or a backup tool would.
class WriteLockHolder {
public:
    explicit WriteLockHolder(const std::filesystem::path& file) {
        locked_ = sqlite3_open_v2(file.c_str(), &database_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  sqlite3_exec(database_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteLockHolder() {
        sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(database_);
    }
    WriteLockHolder(const WriteLockHolder&) = delete;
    WriteLockHolder& operator=(const WriteLockHolder&) = delete;
    [[nodiscard]] bool locked() const { return locked_; }

private:
    sqlite3* database_ = nullptr;
    bool locked_ = false;
};

}  // namespace testsupport
