// The Shortcuts tab's add form, its list and the painting of a shortcut's row.
#include "RiloApp/preferences/ShortcutsPreferencesView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include "RiloApp/main/PageStyle.h"
#include "RiloApp/preferences/PreferencesRecords.h"

namespace rilo {

namespace {

QVariant describeShortcut(const VoiceShortcut& shortcut, int role) {
    switch (role) {
        case Qt::DisplayRole: return "\"" + qText(shortcut.command) + "\"";
        case ShortcutsPreferencesView::expansionRole: return qText(shortcut.expansion);
        default: return {};
    }
}

// `text` wrapped to `width`, at most `limit` lines; a cut last line ends in
// an ellipsis.
QStringList wrappedLines(QString text, const QFont& font, int width, int limit) {
    text.replace('\n', QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        QString shown = text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
        if (lines.size() == limit - 1 && line.textStart() + line.textLength() < text.size()) {
            // The last line shown ends in an ellipsis when text follows.
            lines << QFontMetrics(font).elidedText(shown + QChar(0x2026), Qt::ElideRight, width);
            break;
        }
        lines << shown;
    }
    layout.endLayout();
    return lines;
}

class ShortcutRowDelegate : public QStyledItemDelegate {
public:
    ShortcutRowDelegate(const QListView* view) : QStyledItemDelegate(const_cast<QListView*>(view)), view_(view) {}

    static constexpr int inset = 2 + 4;  // the row's inset plus the list row's own
    static constexpr int spacing = 4;

    [[nodiscard]] QStringList expansionLines(const QModelIndex& index) const {
        return wrappedLines(index.data(ShortcutsPreferencesView::expansionRole).toString(), PreferencesFonts::caption(),
                            textWidth(), ShortcutsPreferencesView::expansionLineLimit);
    }

    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int title = QFontMetrics(PreferencesFonts::body(QFont::Medium)).height();
        const int lines = static_cast<int>(expansionLines(index).size());
        const int caption = QFontMetrics(PreferencesFonts::caption()).height();
        return {100, 2 * inset + title + (lines > 0 ? spacing + lines * caption : 0)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        if (QStyle* style = option.widget ? option.widget->style() : nullptr)
            style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

        const bool selected = option.state & QStyle::State_Selected;
        const QColor primary = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QColor secondary = primary;
        secondary.setAlphaF(0.55f);
        const QRect area = option.rect.adjusted(8, inset, -8, -inset);

        painter->save();
        const QFont title = PreferencesFonts::body(QFont::Medium);
        const QFontMetrics titleMetrics(title);
        painter->setFont(title);
        painter->setPen(primary);
        painter->drawText(
            QRect(area.left(), area.top(), area.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
            titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, area.width()));
        const QFont caption = PreferencesFonts::caption();
        const int lineHeight = QFontMetrics(caption).height();
        painter->setFont(caption);
        painter->setPen(secondary);
        int y = area.top() + titleMetrics.height() + spacing;
        for (const QString& line : expansionLines(index)) {
            painter->drawText(QRect(area.left(), y, area.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += lineHeight;
        }
        painter->restore();
    }

private:
    [[nodiscard]] int textWidth() const { return std::max(40, view_->viewport()->width() - 16); }

    const QListView* view_;
};

}  // namespace

ShortcutsPreferencesView::ShortcutsPreferencesView(AppState& appState, const platform::Clock& clock, QWidget* parent)
    : QWidget(parent), appState_(appState), clock_(clock) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(12, 12, 12, 12);
    formLayout->setSpacing(8);
    newCommand_ = formField("newCommand", "Voice command (e.g. \"insert signature\")");
    newExpansion_ = formField("newExpansion", "Expansion text");
    formLayout->addWidget(newCommand_);
    formLayout->addWidget(newExpansion_);
    auto* footer = new QHBoxLayout;
    auto* help =
        plainLabel("Variables: {{date}}, {{clipboard}}, {{name}}", PreferencesFonts::caption(), secondaryColor(this));
    footer->addWidget(help, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    add_ = new QPushButton("Add Shortcut");
    add_->setObjectName("addShortcut");
    add_->setAutoDefault(false);
    add_->setDefault(false);
    add_->setEnabled(false);
    footer->addWidget(add_, 0, Qt::AlignVCenter);
    formLayout->addLayout(footer);
    layout->addWidget(form);

    notice_ = new StoreNotice;
    layout->addWidget(notice_);

    model_ = new RecordListModel<VoiceShortcut>(describeShortcut, this);
    list_ = new RecordListView(
        [this](const std::set<std::size_t>& positions) { notice_->report(appState_.removeShortcut(positions)); });
    list_->setObjectName("shortcutList");
    list_->setItemDelegate(new ShortcutRowDelegate(list_));
    list_->setModel(model_);
    layout->addWidget(list_, 1);

    const auto updateButton = [this] {
        add_->setEnabled(!newCommand_->text().isEmpty() && !newExpansion_->text().isEmpty());
    };
    connect(newCommand_, &QLineEdit::textChanged, this, updateButton);
    connect(newExpansion_, &QLineEdit::textChanged, this, updateButton);
    connect(add_, &QPushButton::clicked, this, [this] { addShortcut(); });

    shortcutsWatch_ = appState_.shortcuts.subscribe([this](const std::vector<VoiceShortcut>& shortcuts) {
        onWidgetThread(this, [this, shortcuts] { model_->update(shortcuts); });
    });
}

void ShortcutsPreferencesView::addShortcut() {
    if (newCommand_->text().isEmpty() || newExpansion_->text().isEmpty()) return;
    const VoiceShortcut shortcut =
        newVoiceShortcut(newCommand_->text().toStdString(), newExpansion_->text().toStdString(), clock_.now());
    const auto failure = appState_.addShortcut(shortcut);
    notice_->report(failure);
    if (failure) return;
    newCommand_->clear();
    newExpansion_->clear();
}

QStringList ShortcutsPreferencesView::expansionLinesShown(int row) const {
    const auto* delegate = static_cast<const ShortcutRowDelegate*>(list_->itemDelegate());
    return delegate->expansionLines(model_->index(row));
}

}  // namespace rilo
