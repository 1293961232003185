// The meeting panel's content: a toolbar strip with the sound icon, the
// "Use Wrenly" control that expands the panel, the stop control, four level
// bars, the running time and the menu chevron; when expanded, below it the
// tab bar with the close control and the selected tab's content. It shows
// what the model reads from the meeting manager and acts only through the
// controller's two closures and the shared panel state. The "Ask Wrenly" and
// "Note" tabs host widgets handed in through setTabContent(); their area
// stays empty until then. Dragging its background moves the window.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "RiloApp/meetingpanel/MeetingPanelModel.h"
#include "RiloApp/meetingpanel/MeetingPanelState.h"
#include "RiloApp/meetingpanel/PanelTab.h"

class QAbstractButton;
class QStackedWidget;

namespace rilo {

class LiveAssistServiceProtocol;
class MeetingPanelMenu;
class TranscriptTab;

class MeetingPanelView : public QWidget {
public:
    static constexpr int width = 500;
    static constexpr int toolbarHeight = 54;
    static constexpr qreal cornerRadius = 20;

    // The references must outlive the view.
    MeetingPanelView(MeetingPanelModel& model, LiveAssistServiceProtocol& liveAssistService,
                     MeetingPanelState& panelState, std::function<void()> onClose, std::function<void()> onStop,
                     QWidget* parent = nullptr);
    ~MeetingPanelView() override;

    // Puts `content` (owned by the view from now on) in `tab`'s area in place
    // of what was there.
    void setTabContent(PanelTab tab, QWidget* content);
    [[nodiscard]] QWidget* tabContent(PanelTab tab) const;

    [[nodiscard]] PanelTab selectedTab() const { return selectedTab_; }
    void selectTab(PanelTab tab);
    [[nodiscard]] bool isMenuOpen() const;
    // None before the menu first opens.
    [[nodiscard]] MeetingPanelMenu* menu() const;
    [[nodiscard]] TranscriptTab& transcriptTab() const { return *transcript_; }
    [[nodiscard]] LiveAssistServiceProtocol& liveAssistService() const { return liveAssistService_; }
    [[nodiscard]] MeetingPanelModel& model() const { return model_; }

    // Where the controls lie, in the view's coordinates; the tab bar's only
    // while expanded.
    [[nodiscard]] QRectF soundIconRect() const;
    [[nodiscard]] QRectF assistantControlRect() const;
    [[nodiscard]] QRectF stopControlRect() const;
    [[nodiscard]] QRectF levelBarsRect() const;
    [[nodiscard]] QRectF durationRect() const;
    [[nodiscard]] QRectF menuControlRect() const;
    [[nodiscard]] QRectF tabRect(PanelTab tab) const;
    [[nodiscard]] QRectF closeControlRect() const;
    // The heights of the level bars drawn last.
    [[nodiscard]] const std::vector<double>& drawnLevelBars() const { return drawnBars_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Control { none, assistant, stop, menu, close, tab };
    struct Hit {
        Control control = Control::none;
        PanelTab tab = PanelTab::askWrenly;
    };
    [[nodiscard]] Hit hitAt(QPointF position) const;
    [[nodiscard]] bool isExpanded() const;
    [[nodiscard]] qreal tabBarTop() const { return toolbarHeight; }
    [[nodiscard]] qreal tabBarHeight() const;
    void toggleExpansion();
    void toggleMenu();
    void expansionChanged(bool expanded);
    void layoutContent();
    // The painted controls are invisible to assistive technologies: each gets
    // an unpainted button over it that a screen reader can name and press.
    void addStandIn(const QString& name, std::function<QRectF()> place, std::function<void()> press);
    void placeStandIns();
    void paintToolbar(QPainter& painter);
    void paintTabBar(QPainter& painter);
    // The symbol, drawn once per look: the toolbar repaints with every level.
    [[nodiscard]] const QPixmap& glyph(const QString& name, int size, const QColor& colour);

    MeetingPanelModel& model_;
    LiveAssistServiceProtocol& liveAssistService_;
    MeetingPanelState& panelState_;
    std::function<void()> onClose_;
    std::function<void()> onStop_;
    PanelTab selectedTab_ = PanelTab::askWrenly;
    QStackedWidget* content_ = nullptr;  // children of the view
    TranscriptTab* transcript_ = nullptr;
    QPointer<MeetingPanelMenu> menu_;
    Hit pressed_;
    QPointF dragOrigin_;
    bool dragging_ = false;
    std::vector<double> drawnBars_;
    struct StandIn {
        QAbstractButton* button = nullptr;  // a child of the view
        std::function<QRectF()> place;
    };
    std::vector<StandIn> standIns_;
    QHash<QString, QPixmap> glyphs_;
    std::vector<platform::Subscription> subscriptions_;
};

}  // namespace rilo
