// The orb and the meeting banner rendered offscreen: hover states and clicks,
// and a screenshot of each state in <build>/screenshots/ for review.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>

#include "RiloApp/overlay/FloatingIndicatorController.h"
#include "RiloApp/overlay/FloatingOrbView.h"
#include "RiloApp/overlay/MeetingBannerView.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/RiloApp/WrappedLabels.h"
#include "tests/support/QtEventLoop.h"

using namespace rilo;

namespace {

QImage screenshot(QWidget& view, const QString& name) {
    const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);
    const QImage image = view.grab().toImage();
    EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
    testsupport::expectWrappedLabelsUncut(view, name.toStdString());
    return image;
}

void pointerAt(QWidget& view, QPointF position) {
    QMouseEvent move(QEvent::MouseMove, position, view.mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
}

void clickAt(QWidget& view, QPointF position) {
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, position, view.mapToGlobal(position), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    }
}

int brightness(const QColor& color) {
    return color.red() + color.green() + color.blue();
}

struct Orb {
    platform::ManualClock clock;
    FloatingViewModel model;
    int stops = 0;
    FloatingOrbView view{model, [this] { ++stops; }, clock};

    void show(OrbMode mode, const std::string& label) {
        model.mode = mode;
        model.label = label;
        view.resize(FloatingIndicatorController::orbWidth(mode, label), FloatingIndicatorController::orbHeight);
        view.show();
    }
};

}  // namespace

TEST(FloatingOrbView, DrawsEveryModeTheControllerSets) {
    struct Case {
        const char* name;
        OrbMode mode;
        std::string label;
        double at;  // seconds into the mode's animation
    };
    const std::vector<Case> cases = {
        {"recording", OrbMode::recording, "Wrenly is listening…", 0.8},
        {"askListening", OrbMode::askListening, "Ask Mode — speak command…", 0.4},
        {"processing", OrbMode::processing, "Processing…", 0.3},
        {"done", OrbMode::done, "Done", 0.0},
        {"done-fading", OrbMode::done, "Done", 0.95},
        {"meetingRecording", OrbMode::meetingRecording, "Recording • 0:05", 0.0},
        {"emptyLabel", OrbMode::recording, "", 0.0},
        {"longLabel", OrbMode::processing, "Analyzing screenshot… and a good deal more than fits", 0.0},
    };
    for (const auto& c : cases) {
        Orb orb;
        orb.show(c.mode, c.label);
        orb.clock.advance(platform::Seconds(c.at));
        const QImage image = screenshot(orb.view, QString("FloatingOrbView-") + c.name);
        const QRectF capsule = orb.view.capsuleRect();
        EXPECT_LE(capsule.width(), orb.view.width()) << c.name;
        // Outside the rounded capsule nothing is drawn.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << c.name;
        EXPECT_GT(image.pixelColor(capsule.center().toPoint()).alpha(), 0) << c.name;
    }

    // An empty label leaves only the orb in the capsule.
    Orb empty;
    empty.show(OrbMode::recording, "");
    EXPECT_EQ(empty.view.capsuleRect().width(), 14 + 32 + 14);
}

TEST(FloatingOrbView, StopTurnsRedUnderThePointerAndStopsTheMeeting) {
    Orb orb;
    orb.show(OrbMode::meetingRecording, "Recording • 0:05");
    const QRectF button = orb.view.stopButtonRect();
    ASSERT_FALSE(button.isEmpty());
    const QPoint sample(static_cast<int>(button.left() + 4), static_cast<int>(button.center().y()));

    const QColor plain = screenshot(orb.view, "FloatingOrbView-stop").pixelColor(sample);
    pointerAt(orb.view, button.center());
    EXPECT_TRUE(orb.view.isStopHovering());
    const QColor hovered = screenshot(orb.view, "FloatingOrbView-stopHovered").pixelColor(sample);
    EXPECT_LT(std::abs(plain.red() - plain.green()), 20);
    EXPECT_GT(hovered.red(), 200);
    EXPECT_LT(hovered.green(), 120);

    clickAt(orb.view, button.center());
    EXPECT_EQ(orb.stops, 1);
    pointerAt(orb.view, QPointF(2, 2));
    EXPECT_FALSE(orb.view.isStopHovering());
    clickAt(orb.view, orb.view.capsuleRect().center());
    EXPECT_EQ(orb.stops, 1);

    // Any other mode, or no stop action, draws no button.
    orb.model.mode = OrbMode::processing;
    EXPECT_TRUE(orb.view.stopButtonRect().isEmpty());
    FloatingViewModel model;
    FloatingOrbView withoutAction(model, nullptr);
    model.mode = OrbMode::meetingRecording;
    EXPECT_TRUE(withoutAction.stopButtonRect().isEmpty());
}

TEST(FloatingOrbView, RepaintsFramesOnlyWhileShownInAMovingMode) {
    Orb orb;
    orb.show(OrbMode::recording, "Wrenly is listening…");
    EXPECT_TRUE(orb.view.isRepaintingFrames());
    orb.model.mode = OrbMode::done;
    orb.clock.advance(platform::Seconds(1.2));
    // The next frame sees the moving mode over and stops the frames.
    EXPECT_TRUE(testsupport::runEventsUntil([&] { return !orb.view.isRepaintingFrames(); }));
    orb.model.mode = OrbMode::processing;
    EXPECT_TRUE(orb.view.isRepaintingFrames());
    orb.view.hide();
    EXPECT_FALSE(orb.view.isRepaintingFrames());
}

TEST(MeetingBannerView, DrawsEachKindOfDetection) {
    struct Case {
        const char* name;
        MeetingBannerContent content;
    };
    const std::vector<Case> cases = {
        {"event", {"Meeting", "Design review", "in 3m"}},
        {"application", {"Zoom", std::nullopt, std::nullopt}},
        {"nothing", {"Meeting", std::nullopt, std::nullopt}},
        {"longTitle", {"Meeting", "Quarterly planning with the whole product, design and research groups", "now"}},
        {"htmlTitle", {"Meeting", "<b>Board</b> &amp; <i>plans</i>", "now"}},
    };
    for (const auto& c : cases) {
        MeetingBannerView view(
            c.content, [] {}, [] {});
        view.show();
        const QImage image = screenshot(view, QString("MeetingBannerView-") + c.name);
        EXPECT_EQ(image.size(), QSize(340, 52) * view.devicePixelRatioF()) << c.name;
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << c.name;  // the rounded corner
    }
}

TEST(MeetingBannerView, ButtonsBrightenUnderThePointerAndRunTheirActions) {
    int records = 0, dismissals = 0;
    MeetingBannerView view(
        {"Zoom", std::nullopt, std::nullopt}, [&] { ++records; }, [&] { ++dismissals; });
    view.show();
    const QRectF record = view.recordButtonRect();
    const QRectF dismiss = view.dismissButtonRect();
    const QPoint recordSample(static_cast<int>(record.left() + 5), static_cast<int>(record.center().y()));
    const QPoint dismissSample = dismiss.center().toPoint();

    const QImage plain = screenshot(view, "MeetingBannerView-plain");
    pointerAt(view, record.center());
    EXPECT_TRUE(view.isHoveringRecord());
    const QImage recordHovered = screenshot(view, "MeetingBannerView-recordHovered");
    pointerAt(view, dismiss.center());
    EXPECT_TRUE(view.isHoveringDismiss());
    EXPECT_FALSE(view.isHoveringRecord());
    const QImage dismissHovered = screenshot(view, "MeetingBannerView-dismissHovered");
    EXPECT_GT(recordHovered.pixelColor(recordSample).green(), plain.pixelColor(recordSample).green());
    EXPECT_GT(brightness(dismissHovered.pixelColor(dismissSample)), brightness(plain.pixelColor(dismissSample)));
    pointerAt(view, QPointF(60, 26));
    EXPECT_FALSE(view.isHoveringDismiss());

    clickAt(view, record.center());
    clickAt(view, dismiss.center());
    clickAt(view, QPointF(100, 26));
    EXPECT_EQ(records, 1);
    EXPECT_EQ(dismissals, 1);
}
