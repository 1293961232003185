// Grabs the root window with Xlib and writes it with Qt's image writer, so
// the test needs no screenshot program on the machine.
#include "Screenshot.h"

#include <QDir>
#include <QImage>
#include <cstring>

// Last: the X headers' macros (None, Bool, Status) clash with Qt's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

bool saveScreenshot(const std::string& name) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* grabbed = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                                static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    bool saved = false;
    if (grabbed != nullptr && grabbed->bits_per_pixel == 32) {
        QImage image(grabbed->width, grabbed->height, QImage::Format_RGB32);
        for (int row = 0; row < grabbed->height; ++row)
            std::memcpy(image.scanLine(row), grabbed->data + static_cast<std::ptrdiff_t>(row) * grabbed->bytes_per_line,
                        static_cast<std::size_t>(grabbed->width) * 4);
        const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
        QDir().mkpath(folder);
        saved = image.save(folder + "/" + QString::fromStdString(name) + ".png");
    }
    if (grabbed != nullptr) XDestroyImage(grabbed);
    XCloseDisplay(display);
    return saved;
}

}  // namespace testsupport
