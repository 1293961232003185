// The meeting panel's small menu, a pop-up below the chevron: "Stop
// recording" closes it and then stops the meeting; "Pause recording" and
// "Microphone" only close it. A click anywhere else closes it too.
#pragma once

#include <QWidget>
#include <functional>

namespace rilo {

class MeetingPanelMenu : public QWidget {
public:
    static constexpr int width = 180;
    enum class Row { stopRecording, pauseRecording, microphone };

    // `onStop` runs after the menu has closed.
    explicit MeetingPanelMenu(std::function<void()> onStop, QWidget* parent = nullptr);

    // Opens it with its top edge at `top`, centred on `anchorCentreX` (global
    // coordinates), kept on the anchor's screen.
    void popUp(int anchorCentreX, int top);
    [[nodiscard]] QRectF rowRect(Row row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void choose(Row row);
    std::function<void()> onStop_;
    int hovered_ = -1;
};

}  // namespace rilo
