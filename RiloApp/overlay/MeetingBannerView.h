// The meeting banner's card: names the detected meeting (the calendar event's
// title, or a generic heading with the call application), tells when it
// starts, and offers "Add Wrenly" to record and a cross to dismiss. The
// controller builds a new one for every show; the view itself tracks only the
// pointer over its two buttons. Texts from data are drawn as plain text.
#pragma once

#include <QWidget>
#include <functional>

#include "RiloApp/overlay/IndicatorWindows.h"

namespace rilo {

class MeetingBannerView : public QWidget {
public:
    static constexpr int width = 340;
    static constexpr int height = 52;
    static constexpr qreal cornerRadius = 14;

    MeetingBannerView(MeetingBannerContent content, std::function<void()> onRecord, std::function<void()> onDismiss,
                      QWidget* parent = nullptr);

    [[nodiscard]] const MeetingBannerContent& content() const { return content_; }
    [[nodiscard]] bool isHoveringRecord() const { return isHoveringRecord_; }
    [[nodiscard]] bool isHoveringDismiss() const { return isHoveringDismiss_; }
    [[nodiscard]] QRectF recordButtonRect() const;
    [[nodiscard]] QRectF dismissButtonRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool record, bool dismiss);

    MeetingBannerContent content_;
    std::function<void()> onRecord_;
    std::function<void()> onDismiss_;
    bool isHoveringRecord_ = false;
    bool isHoveringDismiss_ = false;
};

}  // namespace rilo
