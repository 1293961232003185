// The two editable lists of the preferences, words and voice shortcuts: a
// model over the list `AppState` publishes and a view whose rows are deleted
// with the Delete key or the "Delete" entry of their context menu. The view
// hands the deleted rows' positions on; the list changes only when `AppState`
// publishes it again.
//
// The model follows each published list by its identifiers: rows appended at
// the end are inserted and rows that vanished are removed, so a long list keeps
// its scroll position and selection; any other change resets it.
#pragma once

#include <QAbstractListModel>
#include <QAction>
#include <QListView>
#include <cstddef>
#include <functional>
#include <set>
#include <vector>

namespace rilo {

class RecordListView : public QListView {
public:
    using DeleteHandler = std::function<void(const std::set<std::size_t>& positions)>;
    explicit RecordListView(DeleteHandler onDelete, QWidget* parent = nullptr);

    // The context menu's "Delete" entry, acting on the selected rows.
    [[nodiscard]] QAction* deleteAction() const { return deleteAction_; }
    [[nodiscard]] std::set<std::size_t> selectedPositions() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void deleteSelection();

    DeleteHandler onDelete_;
    QAction* deleteAction_;
};

template <typename Record>
class RecordListModel : public QAbstractListModel {
public:
    // What a row shows for `role`; an invalid value where it shows nothing.
    using Describe = std::function<QVariant(const Record&, int role)>;

    explicit RecordListModel(Describe describe, QObject* parent = nullptr)
        : QAbstractListModel(parent), describe_(std::move(describe)) {}

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(records_.size());
    }
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        return describe_(records_[static_cast<std::size_t>(index.row())], role);
    }

    void update(std::vector<Record> records) {
        if (appendOnly(records)) return;
        if (removeOnly(records)) return;
        beginResetModel();
        records_ = std::move(records);
        endResetModel();
    }

private:
    bool appendOnly(std::vector<Record>& records) {
        if (records.size() < records_.size()) return false;
        for (std::size_t i = 0; i < records_.size(); ++i)
            if (!(records[i].id == records_[i].id)) return false;
        const int kept = rowCount();
        const int added = static_cast<int>(records.size()) - kept;
        // Kept rows may have new contents (a use count), at the same place.
        if (added > 0) beginInsertRows(QModelIndex(), kept, kept + added - 1);
        records_ = std::move(records);
        if (added > 0) endInsertRows();
        if (kept > 0) emit dataChanged(index(0), index(kept - 1));
        return true;
    }

    bool removeOnly(std::vector<Record>& records) {
        // The rows of the current list that are gone, if the new list is the
        // current one with rows left out.
        std::vector<std::size_t> gone;
        std::size_t next = 0;
        for (std::size_t i = 0; i < records_.size(); ++i) {
            if (next < records.size() && records[next].id == records_[i].id)
                ++next;
            else
                gone.push_back(i);
        }
        if (next != records.size()) return false;
        // Contiguous stretches, last first, so earlier positions stay valid.
        for (std::size_t end = gone.size(); end > 0;) {
            std::size_t begin = end - 1;
            while (begin > 0 && gone[begin - 1] + 1 == gone[begin]) --begin;
            const auto first = gone[begin];
            const auto last = gone[end - 1];
            beginRemoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(last));
            records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(first),
                           records_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
            endRemoveRows();
            end = begin;
        }
        records_ = std::move(records);
        if (!records_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
        return true;
    }

    Describe describe_;
    std::vector<Record> records_;
};

}  // namespace rilo
