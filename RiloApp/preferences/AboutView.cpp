// The About tab's centred stack.
#include "RiloApp/preferences/AboutView.h"

#include <QVBoxLayout>

#include "RiloApp/main/PageStyle.h"
#include "RiloApp/preferences/PreferencesForm.h"

namespace rilo {

AboutView::AboutView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->addStretch(1);
    const auto centred = [layout](QWidget* widget) { layout->addWidget(widget, 0, Qt::AlignHCenter); };
    centred(symbolLabel("mic.circle.fill", 64, accentColor(this)));
    centred(plainLabel("Wrenly", PreferencesFonts::largeTitle(), primaryColor(this)));
    centred(plainLabel("Offline-First Voice Dictation", PreferencesFonts::title3(), secondaryColor(this)));
    centred(plainLabel(versionText, PreferencesFonts::caption(), secondaryColor(this)));
    layout->addStretch(1);
    auto* tagline = plainLabel("Speak naturally. Get polished text. No cloud required.", PreferencesFonts::caption(),
                               secondaryColor(this));
    tagline->setAlignment(Qt::AlignCenter);
    centred(tagline);
    layout->addStretch(1);
}

}  // namespace rilo
