// The Advanced tab's three sections and its data-folder button.
#include "RiloApp/preferences/AdvancedPreferencesView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QUrl>

#include "RiloApp/StandardColor.h"
#include "RiloApp/SymbolImage.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/preferences/PreferencesForm.h"
#include "core/DebugLog.h"
#include "core/DesktopPlaces.h"
#include "core/RiloConstants.h"
#include "platform/foundation/Paths.h"

namespace rilo {

namespace {

const QString notAvailable = QString::fromUtf8("Not available — check that the ") +
                             desktop_places::speechRecognitionPackage + " package is installed";

QLabel* captionText(const QString& text, const QWidget* context) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(PreferencesFonts::caption());
    setLabelColor(label, secondaryColor(context));
    return label;
}

void openInFileManager(const std::filesystem::path& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

}  // namespace

AdvancedPreferencesView::AdvancedPreferencesView(AppState& appState, RiloAPIClient& apiClient, FolderOpener openFolder,
                                                 QWidget* parent)
    : QWidget(parent),
      appState_(appState),
      apiClient_(apiClient),
      openFolder_(openFolder ? std::move(openFolder) : FolderOpener(openInFileManager)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* voice = new FormSection("Voice Recognition");
    auto* onDevice = plainLabel("On-device", PreferencesFonts::body(), secondaryColor(this));
    voice->addRow(labelRow("Processing:", onDevice));
    auto* status = new QWidget;
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 4, 0, 4);
    recognitionSymbol_ = new QLabel;
    recognitionSymbol_->setObjectName("recognitionSymbol");
    recognitionText_ = plainLabel(QString(), PreferencesFonts::body(), primaryColor(this));
    recognitionText_->setObjectName("recognitionStatus");
    recognitionText_->setWordWrap(true);
    statusLayout->addWidget(recognitionSymbol_, 0, Qt::AlignVCenter);
    statusLayout->addWidget(recognitionText_, 1, Qt::AlignVCenter);
    voice->addRow(status);

    auto* polishing = new FormSection("Text Polishing");
    polishing_ = plainLabel(QString(), PreferencesFonts::body(), secondaryColor(this));
    polishing_->setObjectName("polishingStatus");
    polishing->addRow(labelRow("Processing:", polishing_));
    polishing->addRow(captionText("Your dictation is polished for grammar, punctuation, and clarity.", this));

    auto* privacy = new FormSection("Data & Privacy");
    privacy->addRow(
        captionText("Voice is processed on your device. Only the transcribed text is sent to Wrenly "
                    "servers for polishing when you are signed in.",
                    this));
    auto* open = new QPushButton(QString("Open in ") + desktop_places::fileManager);
    open->setObjectName("openDataDirectory");
    open->setAutoDefault(false);
    QFont small = open->font();
    small.setPixelSize(11);
    open->setFont(small);
    privacy->addRow(labelRow("Data directory:", open));
    connect(open, &QPushButton::clicked, this, [this] { openDataDirectory(); });

    layout->addWidget(groupedForm({voice, polishing, privacy}), 1);

    // Set on the main thread at start-up, but engines publish from their
    // own threads; the labels change only on theirs.
    modelWatch_ = appState_.isModelLoaded.subscribe(
        [this](const bool& ready) { onWidgetThread(this, [this, ready] { showRecognition(ready); }); });
}

void AdvancedPreferencesView::showEvent(QShowEvent* event) {
    showPolishing();
    QWidget::showEvent(event);
}

void AdvancedPreferencesView::showRecognition(bool ready) {
    const QColor colour = standardColor(ready ? StandardColor::green : StandardColor::red);
    recognitionSymbol_->setPixmap(
        symbolImage(ready ? "checkmark.circle.fill" : "xmark.circle", 14, colour, devicePixelRatioF()));
    recognitionText_->setText(ready ? QString("Ready") : notAvailable);
    setLabelColor(recognitionText_, colour);
    showPolishing();
}

void AdvancedPreferencesView::showPolishing() {
    polishing_->setText(apiClient_.isLoggedIn() ? "Cloud (active)" : "Sign in to enable");
}

void AdvancedPreferencesView::openDataDirectory() {
    const std::filesystem::path folder = RiloConstants::modelsDirectoryURL().parent_path();
    try {
        platform::createPrivateDirectories(folder);
    } catch (const std::exception& failure) {
        wrenlyLog(std::string("[Wrenly] Could not create ") + folder.string() + ": " + failure.what());
    }
    openFolder_(folder);
}

}  // namespace rilo
