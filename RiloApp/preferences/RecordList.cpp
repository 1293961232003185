// Deleting rows of the preferences' lists by key and by context menu.
#include "RiloApp/preferences/RecordList.h"

#include <QKeyEvent>

namespace rilo {

RecordListView::RecordListView(DeleteHandler onDelete, QWidget* parent)
    : QListView(parent), onDelete_(std::move(onDelete)), deleteAction_(new QAction("Delete", this)) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setResizeMode(QListView::Adjust);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    addAction(deleteAction_);
    connect(deleteAction_, &QAction::triggered, this, [this] { deleteSelection(); });
}

std::set<std::size_t> RecordListView::selectedPositions() const {
    std::set<std::size_t> positions;
    if (!selectionModel()) return positions;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        positions.insert(static_cast<std::size_t>(index.row()));
    return positions;
}

void RecordListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        deleteSelection();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void RecordListView::deleteSelection() {
    const auto positions = selectedPositions();
    if (!positions.empty()) onDelete_(positions);
}

}  // namespace rilo
