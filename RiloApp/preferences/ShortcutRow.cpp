// The key cap and the two lines of a shortcut row.
#include "RiloApp/preferences/ShortcutRow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "RiloApp/main/PageStyle.h"
#include "RiloApp/preferences/PreferencesForm.h"

namespace rilo {

ShortcutRow::ShortcutRow(const QString& keys, const QString& action, const QString& detail, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);

    auto* column = new QWidget;
    column->setFixedWidth(keyColumnWidth);
    auto* columnLayout = new QHBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    auto* cap = new RoundedPanel(5, primaryColor(this, 0.08), Qt::transparent, 0);
    cap->setObjectName("keyCap");
    auto* capLayout = new QHBoxLayout(cap);
    capLayout->setContentsMargins(8, 4, 8, 4);
    auto* keyText = plainLabel(keys, monospacedFont(12, QFont::Medium), primaryColor(this));
    keyText->setObjectName("keys");
    // The Linux names of the keys are longer than the key signs they stand
    // for; a long combination wraps inside its column.
    keyText->setWordWrap(true);
    capLayout->addWidget(keyText);
    columnLayout->addWidget(cap);
    columnLayout->addStretch(1);
    layout->addWidget(column, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* actionText = plainLabel(action, PreferencesFonts::body(QFont::Medium), primaryColor(this));
    actionText->setObjectName("action");
    auto* detailText = plainLabel(detail, PreferencesFonts::caption(), secondaryColor(this));
    detailText->setObjectName("detail");
    texts->addWidget(actionText);
    texts->addWidget(detailText);
    layout->addLayout(texts, 1);
}

}  // namespace rilo
