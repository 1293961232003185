// The web service's base address setting and its default.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "RiloApp/ServiceSettings.h"

using namespace rilo;

TEST(ServiceSettings, StoredAddressWinsOverTheDefault) {
    QTemporaryDir folder;
    QSettings settings(folder.filePath("wrenly.ini"), QSettings::IniFormat);
    EXPECT_EQ(serviceBaseURL(settings), "https://getwrenly.ai");
    settings.setValue(serviceBaseURLKey, "  ");
    EXPECT_EQ(serviceBaseURL(settings), "https://getwrenly.ai");
    settings.setValue(serviceBaseURLKey, "http://127.0.0.1:8080/");
    EXPECT_EQ(serviceBaseURL(settings), "http://127.0.0.1:8080");
}
