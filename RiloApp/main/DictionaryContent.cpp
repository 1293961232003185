// The dictionary page's widgets and their wiring to its model.
#include "RiloApp/main/DictionaryContent.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTransform>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "RiloApp/ShownMotion.h"
#include "RiloApp/StandardColor.h"
#include "RiloApp/SymbolImage.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/main/Palette.h"

namespace rilo {

namespace {

constexpr int rowPaddingX = 14;
constexpr int rowPaddingY = 10;
constexpr int syncIconSize = 11;

// One word per row: its text on the left and, when it has one, its spelling on
// the right; every row after the first begins with an inset divider.
class WordRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static int rowHeight() {
        return rowPaddingY * 2 + std::max(QFontMetrics(systemFont(13)).height(), QFontMetrics(systemFont(11)).height());
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), rowHeight()};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        const QRect row = option.rect;
        if (index.row() > 0) {
            painter->setPen(QPen(Palette::border(), 1));
            painter->drawLine(QPointF(row.left() + rowPaddingX, row.top() + 0.5),
                              QPointF(row.right() - rowPaddingX, row.top() + 0.5));
        }
        const QRect inner = row.adjusted(rowPaddingX, 0, -rowPaddingX, 0);
        int textRight = inner.right();
        const QVariant phonetic = index.data(DictionaryContent::phoneticRole);
        if (phonetic.isValid()) {
            const QFont font = systemFont(11);
            const QFontMetrics metrics(font);
            const QString spelling = metrics.elidedText(phonetic.toString(), Qt::ElideRight, inner.width() / 2);
            painter->setFont(font);
            painter->setPen(Palette::textTer());
            painter->drawText(inner, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, spelling);
            textRight -= metrics.horizontalAdvance(spelling) + 8;
        }
        const QFont font = systemFont(13);
        QRect textRect = inner;
        textRect.setRight(textRight);
        painter->setFont(font);
        painter->setPen(Palette::textPri());
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
        painter->restore();
    }
};

QString thinScrollBarStyle() {
    return QString(
               "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
               "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(Palette::border().lighter(150).name());
}

}  // namespace

DictionaryContent::DictionaryContent(const MainWindowContext& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      model_(context.appState, context.apiClient, context.runner, context.scheduler) {
    setObjectName("dictionaryContent");
    build();
    subscribe();
}

DictionaryContent::~DictionaryContent() {
    subscriptions_.clear();
}

void DictionaryContent::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(buildAddRow());
    notice_ = plainLabel(QString(), systemFont(12), standardColor(StandardColor::red));
    notice_->setObjectName("storeNotice");
    notice_->setWordWrap(true);
    notice_->setContentsMargins(32, 8, 32, 0);
    notice_->hide();
    layout->addWidget(notice_);
    layout->addWidget(emptyState_ = buildEmptyState(), 1);
    layout->addWidget(listArea_ = buildWordList(), 1);
}

QWidget* DictionaryContent::buildHeader() {
    auto* header = new QWidget;
    header->setObjectName("dictionaryHeader");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(32, 28, 32, 0);
    row->setSpacing(8);
    row->addWidget(symbolLabel("text.book.closed", 16, Palette::textSec()), 0, Qt::AlignVCenter);
    row->addWidget(plainLabel("Dictionary", systemFont(20, QFont::DemiBold), Palette::textPri()), 0, Qt::AlignVCenter);
    row->addStretch(1);
    count_ = plainLabel(QString(), systemFont(12), Palette::textTer());
    count_->setObjectName("wordCount");
    row->addWidget(count_, 0, Qt::AlignVCenter);

    syncButton_ = new QPushButton;
    syncButton_->setObjectName("syncButton");
    syncButton_->setFlat(true);
    syncButton_->setCursor(Qt::PointingHandCursor);
    syncButton_->setToolTip("Sync with cloud");
    syncButton_->setStyleSheet("QPushButton { border: none; background: transparent; }");
    syncButton_->setFixedSize(22, 22);
    auto* iconLayout = new QHBoxLayout(syncButton_);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    syncIcon_ = new QLabel;
    syncIcon_->setObjectName("syncIcon");
    syncIcon_->setAlignment(Qt::AlignCenter);
    syncIcon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    iconLayout->addWidget(syncIcon_);
    QObject::connect(syncButton_, &QPushButton::clicked, this, [this] { model_.syncDictionary(); });
    row->addWidget(syncButton_, 0, Qt::AlignVCenter);

    spin_ = new QVariantAnimation(this);
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(1000);
    spin_->setLoopCount(-1);
    QObject::connect(spin_, &QVariantAnimation::valueChanged, this,
                     [this](const QVariant& degrees) { drawSyncIcon(degrees.toReal()); });
    spinning_ = ShownMotion::of(*syncButton_, *spin_);
    return header;
}

QWidget* DictionaryContent::buildAddRow() {
    auto* holder = new QWidget;
    holder->setObjectName("addRow");
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(32, 14, 32, 0);
    row->setSpacing(8);

    newWord_ = new QLineEdit;
    newWord_->setObjectName("newWord");
    newWord_->setPlaceholderText("Add custom word...");
    newWord_->setFont(systemFont(13));
    newWord_->setStyleSheet(QString("QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px;"
                                    " padding: 8px 11px; color: %3; }")
                                .arg(Palette::card().name(), Palette::border().name(), Palette::textPri().name()));
    QObject::connect(newWord_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.setNewWord(text.toStdString());
        showAddButton();
    });
    QObject::connect(newWord_, &QLineEdit::returnPressed, this, [this] { addWord(); });
    row->addWidget(newWord_, 1);

    addButton_ = new QPushButton;
    addButton_->setObjectName("addButton");
    addButton_->setAccessibleName("Add Word");
    addButton_->setFixedSize(34, 34);
    addButton_->setCursor(Qt::PointingHandCursor);
    addButton_->setIcon(symbolImage("plus", 12, Palette::bg(), devicePixelRatioF()));
    addButton_->setIconSize(QSize(12, 12));
    addButton_->setStyleSheet(
        QString("QPushButton { background: %1; border: none; border-radius: 8px; }").arg(Palette::textPri().name()));
    addButton_->setGraphicsEffect(new QGraphicsOpacityEffect(addButton_));
    QObject::connect(addButton_, &QPushButton::clicked, this, [this] { addWord(); });
    row->addWidget(addButton_);
    showAddButton();
    return holder;
}

QWidget* DictionaryContent::buildEmptyState() {
    auto* area = new QWidget;
    area->setObjectName("emptyState");
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addStretch(1);
    layout->addWidget(symbolLabel("text.book.closed", 28, Palette::border()), 0, Qt::AlignHCenter);
    layout->addWidget(
        plainLabel("Add words Wrenly should always recognize correctly", systemFont(13), Palette::textSec()), 0,
        Qt::AlignHCenter);
    layout->addStretch(1);
    return area;
}

QWidget* DictionaryContent::buildWordList() {
    auto* area = new QWidget;
    area->setObjectName("wordArea");
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(32, 14, 32, 32);
    layout->setSpacing(0);

    auto* card = new RoundedPanel(10, Palette::card(), Palette::border(), 0.5);
    card->setObjectName("wordCard");
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    card_ = card;

    words_ = new RecordListModel<CustomWord>(
        [](const CustomWord& word, int role) -> QVariant {
            if (role == Qt::DisplayRole) return qText(word.text);
            if (role == phoneticRole && word.phonetic) return qText(*word.phonetic);
            return {};
        },
        this);
    list_ = new QListView;
    list_->setObjectName("wordList");
    list_->setModel(words_);
    list_->setItemDelegate(new WordRowDelegate(list_));
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->verticalScrollBar()->setStyleSheet(thinScrollBarStyle());
    list_->setStyleSheet("QListView { background: transparent; }");
    list_->viewport()->setAutoFillBackground(false);
    cardLayout->addWidget(list_);

    layout->addWidget(card);
    layout->addStretch(1);
    return area;
}

void DictionaryContent::subscribe() {
    subscriptions_.push_back(context_.appState.customWords.subscribe([this](const std::vector<CustomWord>& words) {
        onWidgetThread(this, [this, words] {
            showWords(words);
            showSyncButton();
        });
    }));
    subscriptions_.push_back(context_.appState.settings.subscribe(
        [this](const AppSettings&) { onWidgetThread(this, [this] { showSyncButton(); }); }));
    subscriptions_.push_back(model_.syncing.subscribe([this](const bool& syncing) {
        onWidgetThread(this, [this, syncing] {
            showSyncing(syncing);
            showSyncButton();
        });
    }));
    subscriptions_.push_back(model_.notice.subscribe([this](const std::optional<std::string>& failure) {
        onWidgetThread(this, [this, failure] {
            notice_->setText(failure ? qText("Not saved — " + *failure) : QString());
            notice_->setVisible(failure.has_value());
        });
    }));
}

void DictionaryContent::addWord() {
    model_.addWord();
    newWord_->setText(qText(model_.newWord()));
}

void DictionaryContent::showWords(const std::vector<CustomWord>& words) {
    count_->setText(qText(wordCountText(words.size())));
    words_->update(words);
    // The card hugs its rows and scrolls only once they outgrow the page.
    const auto rowsHeight = static_cast<long long>(words.size()) * WordRowDelegate::rowHeight() + 2;
    card_->setMaximumHeight(static_cast<int>(std::min<long long>(rowsHeight, QWIDGETSIZE_MAX)));
    emptyState_->setVisible(words.empty());
    listArea_->setVisible(!words.empty());
}

void DictionaryContent::showSyncButton() {
    syncButton_->setVisible(model_.showsSyncButton());
}

void DictionaryContent::showSyncing(bool syncing) {
    syncButton_->setProperty("spinning", syncing);
    spinning_->setWanted(syncing);
    if (!syncing) spin_->stop();
    drawSyncIcon(syncing ? spin_->currentValue().toReal() : 0.0);
}

void DictionaryContent::drawSyncIcon(qreal degrees) {
    const bool syncing = syncButton_->property("spinning").toBool();
    const qreal ratio = devicePixelRatioF();
    const QPixmap icon = symbolImage("arrow.triangle.2.circlepath", syncIconSize,
                                     syncing ? Palette::accent() : Palette::textTer(), ratio);
    QPixmap turned(icon.size());
    turned.setDevicePixelRatio(ratio);
    turned.fill(Qt::transparent);
    QPainter painter(&turned);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre(icon.width() / (2 * ratio), icon.height() / (2 * ratio));
    painter.translate(centre);
    painter.rotate(degrees);
    painter.translate(-centre);
    painter.drawPixmap(0, 0, icon);
    painter.end();
    syncIcon_->setPixmap(turned);
}

void DictionaryContent::showAddButton() {
    const bool enabled = model_.canAdd();
    addButton_->setEnabled(enabled);
    static_cast<QGraphicsOpacityEffect*>(addButton_->graphicsEffect())->setOpacity(enabled ? 1.0 : 0.4);
}

void DictionaryContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showSyncButton();
}

}  // namespace rilo
