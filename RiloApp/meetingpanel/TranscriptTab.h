// The "Transcript" tab: the meeting's live timeline, one row per segment with
// the speaker, the time from the start of the recording and the text wrapped
// in full, oldest at the top; a placeholder before the first segment. It is
// re-read at every publication of the meeting manager, adds only the rows
// that are new (a two-hour meeting has thousands), draws only those in view,
// and follows the newest row whenever a segment is added.
#pragma once

#include <QWidget>
#include <vector>

#include "RiloApp/meetingpanel/MeetingPanelModel.h"
#include "RiloApp/meetingpanel/TranscriptFollower.h"

class QScrollArea;
class QVariantAnimation;

namespace rilo {

class TranscriptRowsView;

class TranscriptTab : public QWidget {
public:
    explicit TranscriptTab(MeetingPanelModel& model, QWidget* parent = nullptr);
    ~TranscriptTab() override;

    // Reads the timeline again and shows what changed.
    void refresh();

    [[nodiscard]] bool showsPlaceholder() const { return showsPlaceholder_; }
    [[nodiscard]] std::size_t rowCount() const;
    [[nodiscard]] const TranscriptRowContent& row(std::size_t index) const;
    // The row's place in the scrolled list.
    [[nodiscard]] QRectF rowRect(std::size_t index) const;
    [[nodiscard]] QScrollArea& scrollArea() const { return *scroll_; }
    // Where the list is scrolled to, or is being scrolled to.
    [[nodiscard]] int scrollTarget() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scrollToLastRow();

    MeetingPanelModel& model_;
    TranscriptFollower follower_;
    QScrollArea* scroll_ = nullptr;
    TranscriptRowsView* rows_ = nullptr;
    QVariantAnimation* scrolling_ = nullptr;
    int scrollTarget_ = 0;
    bool showsPlaceholder_ = true;
    platform::Subscription changes_;
};

}  // namespace rilo
