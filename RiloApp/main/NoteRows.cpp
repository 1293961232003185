// Shared rows and cards of the main window's lists.
#include "RiloApp/main/NoteRows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "RiloApp/main/PageStyle.h"
#include "RiloApp/main/Palette.h"

namespace rilo {

QWidget* listCard(const char* name) {
    auto* card = new RoundedPanel(10, Palette::card(), Palette::border(), 0.5);
    card->setObjectName(name);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return card;
}

QWidget* rowDivider(int leadingInset, int trailingInset) {
    auto* holder = new QWidget;
    holder->setObjectName("rowDivider");
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(leadingInset, 0, trailingInset, 0);
    layout->addWidget(hairline(Palette::border(), 1));
    return holder;
}

QWidget* noteRow(const NoteRowContent& note) {
    auto* row = new QWidget;
    row->setObjectName("noteRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 10, 14, 10);
    auto* icon = symbolLabel("doc.text", 12, Palette::textSec());
    icon->setFixedWidth(20);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* title = plainLabel(qText(note.title), systemFont(13, QFont::Medium), Palette::textPri());
    title->setObjectName("noteTitle");
    lines->addWidget(title);
    if (note.participant) {
        auto* participant = plainLabel(qText(*note.participant), systemFont(11), Palette::textTer());
        participant->setObjectName("noteParticipant");
        lines->addWidget(participant);
    }
    layout->addLayout(lines, 1);
    return row;
}

}  // namespace rilo
