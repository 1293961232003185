// The Dictionary tab's add row, its list and the painting of a word's row.
#include "RiloApp/preferences/DictionaryPreferencesView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "RiloApp/main/PageStyle.h"
#include "RiloApp/preferences/PreferencesRecords.h"

namespace rilo {

namespace {

QVariant describeWord(const CustomWord& word, int role) {
    switch (role) {
        case Qt::DisplayRole: return qText(word.text);
        case DictionaryPreferencesView::phoneticRole:
            if (word.phonetic && !word.phonetic->empty()) return qText(*word.phonetic);
            return {};
        case DictionaryPreferencesView::contextRole:
            if (word.context && !word.context->empty()) return qText(*word.context);
            return {};
        case DictionaryPreferencesView::countRole: return QString::fromUtf8("×") + QString::number(word.frequency);
        default: return {};
    }
}

// A word's row: the word over its phonetic line on the left; the context
// badge and the use count on the right.
class WordRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int padding = 6;

    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        int height = QFontMetrics(PreferencesFonts::body(QFont::Medium)).height();
        if (index.data(DictionaryPreferencesView::phoneticRole).isValid())
            height += QFontMetrics(PreferencesFonts::caption()).height();
        return {100, height + 2 * padding};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : nullptr;
        if (style) style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& colours = option.palette;
        const QColor primary = colours.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QColor secondary = primary;
        secondary.setAlphaF(0.55f);

        painter->save();
        QRect area = option.rect.adjusted(8, padding, -8, -padding);

        // Right side first: the count, then the badge to its left.
        const QString count = index.data(DictionaryPreferencesView::countRole).toString();
        const QFont caption = PreferencesFonts::caption();
        const QFontMetrics captionMetrics(caption);
        const int countWidth = captionMetrics.horizontalAdvance(count);
        painter->setFont(caption);
        painter->setPen(secondary);
        painter->drawText(QRect(area.right() - countWidth, area.top(), countWidth, area.height()),
                          Qt::AlignVCenter | Qt::AlignRight, count);
        int textRight = area.right() - countWidth - 8;

        const QVariant context = index.data(DictionaryPreferencesView::contextRole);
        if (context.isValid()) {
            const QFont badgeFont = PreferencesFonts::caption2();
            const QFontMetrics badgeMetrics(badgeFont);
            const int maxText = std::max(20, area.width() / 3);
            const QString text = badgeMetrics.elidedText(context.toString(), Qt::ElideRight, maxText);
            const QSize size(badgeMetrics.horizontalAdvance(text) + 12, badgeMetrics.height() + 4);
            const QRect badge(textRight - size.width(), area.center().y() - size.height() / 2, size.width(),
                              size.height());
            QColor tint = colours.color(QPalette::Highlight);
            tint.setAlphaF(0.1f);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(tint);
            painter->drawRoundedRect(QRectF(badge), 4, 4);
            painter->setFont(badgeFont);
            painter->setPen(primary);
            painter->drawText(badge, Qt::AlignCenter, text);
            textRight = badge.left() - 8;
        }

        const QFont title = PreferencesFonts::body(QFont::Medium);
        const QFontMetrics titleMetrics(title);
        const int textWidth = std::max(0, textRight - area.left());
        painter->setFont(title);
        painter->setPen(primary);
        const QRect titleRect(area.left(), area.top(), textWidth, titleMetrics.height());
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
        const QVariant phonetic = index.data(DictionaryPreferencesView::phoneticRole);
        if (phonetic.isValid()) {
            painter->setFont(caption);
            painter->setPen(secondary);
            painter->drawText(QRect(area.left(), titleRect.bottom() + 1, textWidth, captionMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              captionMetrics.elidedText(phonetic.toString(), Qt::ElideRight, textWidth));
        }
        painter->restore();
    }
};

}  // namespace

DictionaryPreferencesView::DictionaryPreferencesView(AppState& appState, const platform::Clock& clock, QWidget* parent)
    : QWidget(parent), appState_(appState), clock_(clock) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* addRow = new QWidget;
    auto* addLayout = new QHBoxLayout(addRow);
    addLayout->setContentsMargins(12, 12, 12, 12);
    newWordText_ = formField("newWordText", "Word");
    newWordPhonetic_ = formField("newWordPhonetic", "Phonetic (optional)");
    newWordContext_ = formField("newWordContext", "Context");
    newWordContext_->setFixedWidth(80);
    add_ = new QPushButton("Add");
    add_->setObjectName("addWord");
    // Only the button adds, also inside a dialog that would press its
    // default button on Return.
    add_->setAutoDefault(false);
    add_->setDefault(false);
    add_->setEnabled(false);
    addLayout->addWidget(newWordText_, 1);
    addLayout->addWidget(newWordPhonetic_, 1);
    addLayout->addWidget(newWordContext_);
    addLayout->addWidget(add_);
    layout->addWidget(addRow);

    notice_ = new StoreNotice;
    layout->addWidget(notice_);

    model_ = new RecordListModel<CustomWord>(describeWord, this);
    auto* list = new RecordListView(
        [this](const std::set<std::size_t>& positions) { notice_->report(appState_.removeWord(positions)); });
    list->setObjectName("wordList");
    list->setItemDelegate(new WordRowDelegate(list));
    list->setModel(model_);
    layout->addWidget(list, 1);

    connect(newWordText_, &QLineEdit::textChanged, this,
            [this](const QString& text) { add_->setEnabled(!text.isEmpty()); });
    connect(add_, &QPushButton::clicked, this, [this] { addWord(); });

    wordsWatch_ = appState_.customWords.subscribe([this](const std::vector<CustomWord>& words) {
        onWidgetThread(this, [this, words] { model_->update(words); });
    });
}

void DictionaryPreferencesView::addWord() {
    if (newWordText_->text().isEmpty()) return;
    const CustomWord word = newCustomWord(newWordText_->text().toStdString(), newWordPhonetic_->text().toStdString(),
                                          newWordContext_->text().toStdString(), clock_.now());
    const auto failure = appState_.addWord(word);
    notice_->report(failure);
    if (failure) return;
    newWordText_->clear();
    newWordPhonetic_->clear();
    newWordContext_->clear();
}

}  // namespace rilo
