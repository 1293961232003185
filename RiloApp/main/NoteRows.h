// The list pieces the home page and the notes page share: the rounded card
// that holds rows, the inset divider between two rows, and a note's row with
// its title and, when there is one, its participant.
#pragma once

#include <QWidget>

#include "RiloApp/main/HomeModel.h"

namespace rilo {

// A card of rows with no spacing; its layout is a QVBoxLayout.
[[nodiscard]] QWidget* listCard(const char* name);
// A divider between two rows of a list, inset from the card's edges.
[[nodiscard]] QWidget* rowDivider(int leadingInset, int trailingInset);
// The row's layout is a QHBoxLayout, so a page can add controls at its end.
[[nodiscard]] QWidget* noteRow(const NoteRowContent& note);

}  // namespace rilo
