// The pill's symbol, number and word.
#include "RiloApp/main/StatPill.h"

#include <QHBoxLayout>

#include "RiloApp/main/PageStyle.h"
#include "RiloApp/main/Palette.h"

namespace rilo {

StatPill::StatPill(const std::string& icon, const QColor& color, const std::string& value, const std::string& label,
                   QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* symbol = symbolLabel(qText(icon), 11, color);
    symbol->setObjectName("statIcon");
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* number = plainLabel(qText(value), systemFont(14, QFont::DemiBold), Palette::textPri());
    number->setObjectName("statValue");
    row->addWidget(number, 0, Qt::AlignVCenter);
    auto* word = plainLabel(qText(label), systemFont(11), Palette::textTer());
    word->setObjectName("statLabel");
    row->addWidget(word, 0, Qt::AlignVCenter);
}

}  // namespace rilo
