// Creation, placement and sizing of the overlay's window.
#include "RiloApp/liveassist/LiveAssistPanelController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "RiloApp/liveassist/LiveAssistOverlay.h"
#include "RiloApp/overlay/QtIndicatorWindows.h"

namespace rilo {

LiveAssistPanelController::LiveAssistPanelController(LiveAssistServiceProtocol& liveAssistService,
                                                     platform::Clipboard& clipboard)
    : liveAssistService_(liveAssistService), clipboard_(clipboard) {}

LiveAssistPanelController::~LiveAssistPanelController() {
    cancellables_.clear();
}

void LiveAssistPanelController::show() {
    if (!panel_) {
        auto overlay = std::make_unique<LiveAssistOverlay>(liveAssistService_, clipboard_, [this] { hide(); });
        overlay_ = overlay.get();
        panel_ = std::make_unique<QtIndicatorWindow>(std::move(overlay));
        // The list grows and shrinks with the items: the window follows once
        // the overlay has laid itself out again.
        auto refit = [this](const auto&) { QTimer::singleShot(0, overlay_, [this] { place(); }); };
        cancellables_.push_back(liveAssistService_.items().subscribe(refit));
    }
    place();
    panel_->orderFront();
}

void LiveAssistPanelController::hide() {
    if (panel_) panel_->orderOut();
}

bool LiveAssistPanelController::isVisible() const {
    return panel_ && panel_->widget().isVisible();
}

void LiveAssistPanelController::place() {
    overlay_->adjustSize();
    const QSize size = overlay_->sizeHint();
    panel_->setContentSize(LiveAssistOverlay::panelWidth, size.height());
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    panel_->setFrameOrigin(available.right() + 1 - screenMargin - LiveAssistOverlay::panelWidth,
                           available.top() + screenMargin);
}

}  // namespace rilo
