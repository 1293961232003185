// The sign-in window's widgets and their wiring to the sign-in model.
#include "RiloApp/AuthView.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "RiloApp/ActivityIndicator.h"
#include "RiloApp/StandardColor.h"
#include "RiloApp/SymbolImage.h"
#include "core/DesktopPlaces.h"
#include "service/RiloDeviceAuthService.h"

namespace rilo {

namespace {

QColor grey(double white) {
    return QColor::fromRgbF(white, white, white);
}
const QColor background = QColor::fromRgbF(0.078, 0.078, 0.086);
const QColor connectedGreen = QColor::fromRgbF(0.08, 0.6, 0.35);

QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(int pixelSize, qreal letterSpacing) {
    QFont font("monospace");
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

QLabel* text(const QString& content, int pixelSize, const QColor& color, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(content);
    label->setFont(systemFont(pixelSize, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* symbol(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    auto* label = new QLabel;
    label->setPixmap(symbolImage(name, size, color, devicePixelRatio));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A black glyph followed by `gap` empty pixels, to space it from a button's title.
QPixmap glyphWithGap(const QString& name, int size, int gap, qreal devicePixelRatio) {
    QPixmap pixmap(qRound((size + gap) * devicePixelRatio), qRound(size * devicePixelRatio));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.drawPixmap(0, 0, symbolImage(name, size, Qt::black, devicePixelRatio));
    return pixmap;
}

// A white, rounded button with black text that fills the panel's width.
QPushButton* primaryButton(const QString& title, int pixelSize, int height) {
    auto* button = new QPushButton(title);
    button->setFont(systemFont(pixelSize, QFont::DemiBold));
    button->setFixedHeight(height);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setStyleSheet(
        "QPushButton { background: white; color: black; border: none; border-radius: 10px; }"
        "QPushButton:pressed { background: #d9d9d9; }");
    return button;
}

QWidget* panel(int spacing, QVBoxLayout*& layout) {
    auto* widget = new QWidget;
    layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return widget;
}

}  // namespace

AuthView::AuthView(RiloAPIClient& client, platform::Scheduler& mainScheduler, std::function<void()> onAuthenticated,
                   QWidget* parent)
    : QWidget(parent),
      ownedService_(std::make_unique<RiloDeviceAuthService>(client)),
      model_(std::make_unique<DeviceAuthViewModel>(
          *ownedService_, mainScheduler,
          [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); })),
      scheduler_(mainScheduler),
      onAuthenticated_(std::move(onAuthenticated)) {
    build();
    subscribe();
}

AuthView::AuthView(std::unique_ptr<DeviceAuthViewModel> model, platform::Scheduler& mainScheduler,
                   std::function<void()> onAuthenticated, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      scheduler_(mainScheduler),
      onAuthenticated_(std::move(onAuthenticated)) {
    build();
    subscribe();
}

AuthView::~AuthView() {
    subscriptions_.clear();
    copyResets_.clear();
}

void AuthView::build() {
    setFixedSize(width, height);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(symbol("waveform.circle.fill", 40, Qt::white, devicePixelRatioF()), 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(text("Wrenly", 24, Qt::white, QFont::Bold), 0, Qt::AlignHCenter);
    layout->addSpacing(2);
    layout->addWidget(text(QString("Voice-powered productivity for ") + desktop_places::systemName, 13, grey(0.55)), 0,
                      Qt::AlignHCenter);
    layout->addSpacing(36);

    panels_ = new QStackedWidget;
    panels_->setFixedWidth(340);
    panels_->addWidget(buildLoadingPanel());
    panels_->addWidget(buildCodePanel());
    panels_->addWidget(buildWaitingPanel());
    panels_->addWidget(buildConnectedPanel());
    panels_->addWidget(buildErrorPanel());
    layout->addWidget(panels_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

QWidget* AuthView::buildLoadingPanel() {
    QVBoxLayout* layout = nullptr;
    auto* widget = panel(12, layout);
    layout->addWidget(new ActivityIndicator(20), 0, Qt::AlignHCenter);
    layout->addWidget(text("Setting up...", 13, grey(0.5)));
    return widget;
}

QWidget* AuthView::buildCodePanel() {
    QVBoxLayout* layout = nullptr;
    auto* widget = panel(20, layout);
    const auto host = QString::fromStdString(model_->serviceHost());

    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(text("Sign in with your browser", 16, Qt::white, QFont::DemiBold));
    heading->addWidget(text("Open " + host + " and connect your account", 12, grey(0.55)));
    layout->addLayout(heading);

    auto* browser = primaryButton("Sign in with Browser", 14, 44);
    browser->setIcon(QIcon(glyphWithGap("safari", 14, 8, devicePixelRatioF())));
    browser->setIconSize(QSize(14 + 8, 14));
    QObject::connect(browser, &QPushButton::clicked, this, [this] { model_->openBrowserAndStartPolling(); });
    layout->addWidget(browser);

    auto* divider = new QHBoxLayout;
    divider->setSpacing(12);
    auto rule = [] {
        auto* line = new QWidget;
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, grey(0.22));
        line->setPalette(palette);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return line;
    };
    divider->addWidget(rule(), 1, Qt::AlignVCenter);
    divider->addWidget(text("or", 11, grey(0.45)));
    divider->addWidget(rule(), 1, Qt::AlignVCenter);
    layout->addLayout(divider);

    auto* codeGroup = new QVBoxLayout;
    codeGroup->setSpacing(10);
    codeGroup->addWidget(text("Or enter this code on " + host + "/connect", 11, grey(0.55)));
    codeBox_ = new QPushButton;
    codeBox_->setCursor(Qt::PointingHandCursor);
    codeBox_->setFont(monospacedFont(28, 8));
    codeBox_->setStyleSheet(
        "QPushButton { background: rgb(30, 30, 33); color: white; border: 1px solid rgb(64, 64, 64);"
        " border-radius: 10px; padding: 14px 20px 14px 28px; }");  // letter spacing trails the last letter
    QObject::connect(codeBox_, &QPushButton::clicked, this, [this] { copyCode(); });
    codeGroup->addWidget(codeBox_, 0, Qt::AlignHCenter);
    copyCaption_ = text("Click to copy", 10, grey(0.6));
    codeGroup->addWidget(copyCaption_);
    layout->addLayout(codeGroup);

    codeExpiry_ = text("", 10, grey(0.65));
    layout->addWidget(codeExpiry_);
    return widget;
}

QWidget* AuthView::buildWaitingPanel() {
    QVBoxLayout* layout = nullptr;
    auto* widget = panel(16, layout);
    layout->addWidget(new ActivityIndicator(20), 0, Qt::AlignHCenter);
    layout->addWidget(text("Waiting for approval...", 14, Qt::white, QFont::Medium));
    layout->addWidget(text("Complete sign-in in your browser.\nThis will update automatically.", 12, grey(0.5)));
    waitingCode_ = text("", 18, grey(0.5));
    waitingCode_->setFont(monospacedFont(18, 6));
    waitingCode_->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(waitingCode_);
    waitingExpiry_ = text("", 10, grey(0.65));
    layout->addWidget(waitingExpiry_);
    auto* newCode = new QPushButton("Get new code");
    newCode->setFont(systemFont(12, QFont::Medium));
    newCode->setCursor(Qt::PointingHandCursor);
    newCode->setStyleSheet(
        "QPushButton { background: transparent; color: rgb(128, 128, 128); border: none;"
        " padding-top: 4px; }");
    QObject::connect(newCode, &QPushButton::clicked, this, [this] { model_->requestCode(); });
    layout->addWidget(newCode, 0, Qt::AlignHCenter);
    return widget;
}

QWidget* AuthView::buildConnectedPanel() {
    QVBoxLayout* layout = nullptr;
    auto* widget = panel(12, layout);
    layout->addWidget(symbol("checkmark.circle.fill", 36, connectedGreen, devicePixelRatioF()), 0, Qt::AlignHCenter);
    layout->addWidget(text("Connected!", 18, Qt::white, QFont::DemiBold));
    connectedEmail_ = text("", 13, grey(0.5));
    layout->addWidget(connectedEmail_);
    return widget;
}

QWidget* AuthView::buildErrorPanel() {
    QVBoxLayout* layout = nullptr;
    auto* widget = panel(16, layout);
    layout->addWidget(
        symbol("exclamationmark.triangle.fill", 28, standardColor(StandardColor::orange), devicePixelRatioF()), 0,
        Qt::AlignHCenter);
    errorText_ = text("", 13, grey(0.55));
    errorText_->setWordWrap(true);
    layout->addWidget(errorText_);
    auto* retry = primaryButton("Try Again", 13, 40);
    QObject::connect(retry, &QPushButton::clicked, this, [this] { model_->requestCode(); });
    layout->addWidget(retry);
    return widget;
}

void AuthView::subscribe() {
    auto& m = *model_;
    subscriptions_.push_back(m.state.subscribe([this](const AuthState& state) { showPanel(static_cast<int>(state)); }));
    subscriptions_.push_back(m.deviceCode.subscribe([this](const std::string& code) {
        codeBox_->setText(QString::fromStdString(code));
        waitingCode_->setText(QString::fromStdString(code));
    }));
    subscriptions_.push_back(m.timeRemaining.subscribe([this](const std::string& remaining) {
        codeExpiry_->setText("Code expires in " + QString::fromStdString(remaining));
        updateWaitingExpiry();
    }));
    subscriptions_.push_back(m.copiedCode.subscribe([this](const bool& copied) {
        copyCaption_->setText(copied ? "Copied!" : "Click to copy");
        setTextColor(copyCaption_, copied ? connectedGreen : grey(0.6));
    }));
    subscriptions_.push_back(m.errorMessage.subscribe([this](const std::optional<std::string>& message) {
        errorText_->setText(QString::fromStdString(message.value_or("Something went wrong")));
        // The stack lays its panels out from their size hints, which take a
        // wrapped label's lines at some other width: a message of two lines
        // at the panel's width would lose its second.
        errorText_->setMinimumHeight(errorText_->heightForWidth(panels_->width()));
        panels_->updateGeometry();
    }));
    subscriptions_.push_back(m.connectedEmail.subscribe([this](const std::optional<std::string>& email) {
        connectedEmail_->setText(QString::fromStdString(email.value_or("")));
        connectedEmail_->setVisible(email.has_value());
    }));
    subscriptions_.push_back(m.isAuthenticated.subscribe([this](const bool& authenticated) {
        // Only a change to true completes; the value found at subscription does not.
        const bool changedToTrue = sawAuthenticated_ && authenticated && !lastAuthenticated_;
        sawAuthenticated_ = true;
        lastAuthenticated_ = authenticated;
        if (changedToTrue && onAuthenticated_) onAuthenticated_();
    }));
}

void AuthView::showPanel(int index) {
    // The stack takes the size of the panel shown, so that mark and panel stay centred together.
    for (int i = 0; i < panels_->count(); ++i) {
        const auto policy = i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        panels_->widget(i)->setSizePolicy(policy, policy);
    }
    panels_->setCurrentIndex(index);
    panels_->updateGeometry();
}

void AuthView::updateWaitingExpiry() {
    const auto remaining = model_->timeRemaining.get();
    waitingExpiry_->setText("Code expires in " + QString::fromStdString(remaining));
    waitingExpiry_->setVisible(!remaining.empty() && remaining != "Expired");
}

void AuthView::copyCode() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(model_->deviceCode.get()));
    model_->copiedCode = true;
    // Each copy schedules its own reset, as the caption promises two seconds.
    copyResets_.push_back(scheduler_.after(platform::Seconds(2), [this] { model_->copiedCode = false; }));
}

void AuthView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!requestedCode_) {
        requestedCode_ = true;
        model_->requestCode();
    }
}

}  // namespace rilo
