// Grabs the root window through Qt's X11 platform, made once per test process.
#include "WholeScreen.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <filesystem>
#include <memory>

namespace testsupport {

bool saveWholeScreen(const std::string& path) {
    static int argc = 1;
    static char name[] = "WrenlyApplicationTests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        // Kept to the process's end: torn down among the exit handlers, after
        // Qt's own statics, it would crash the test program.
        static auto* application = std::make_unique<QGuiApplication>(argc, argv).release();
        (void)application;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return false;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    return screen->grabWindow(0).save(QString::fromStdString(path));
}

}  // namespace testsupport
