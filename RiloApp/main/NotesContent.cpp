// The notes page's widgets and their wiring to its model.
#include "RiloApp/main/NotesContent.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "RiloApp/ActivityIndicator.h"
#include "RiloApp/SymbolImage.h"
#include "RiloApp/main/NoteRows.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/main/Palette.h"

namespace rilo {

namespace {

QLineEdit* plainField(const QString& placeholder, const char* name) {
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setFont(systemFont(13));
    field->setFrame(false);
    field->setStyleSheet(
        QString("QLineEdit { background: transparent; border: none; color: %1; }").arg(Palette::textPri().name()));
    return field;
}

QPushButton* iconButton(const QString& symbol, int size, const QColor& color, const char* name) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(QIcon(symbolImage(symbol, size, color, 2.0)));
    button->setIconSize(QSize(size, size));
    return button;
}

QWidget* padded(QWidget* content, int left, int top, int right, int bottom) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(left, top, right, bottom);
    layout->addWidget(content);
    return holder;
}

QWidget* emptyState() {
    auto* holder = new QWidget;
    holder->setObjectName("notesEmpty");
    auto* layout = new QVBoxLayout(holder);
    layout->addStretch(1);
    layout->setSpacing(10);
    layout->addWidget(symbolLabel("doc.text", 28, Palette::border()), 0, Qt::AlignHCenter);
    layout->addWidget(plainLabel("No notes yet", systemFont(14, QFont::Medium), Palette::textSec()), 0,
                      Qt::AlignHCenter);
    layout->addWidget(plainLabel("Notes from your meetings will appear here", systemFont(12), Palette::textTer()), 0,
                      Qt::AlignHCenter);
    layout->addStretch(1);
    return holder;
}

QWidget* loadingState() {
    auto* holder = new QWidget;
    holder->setObjectName("notesLoading");
    auto* layout = new QVBoxLayout(holder);
    layout->addStretch(1);
    layout->addWidget(new ActivityIndicator(22), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return holder;
}

}  // namespace

NotesContent::NotesContent(const MainWindowContext& context, QWidget* parent)
    : QWidget(parent), model_(context.apiClient, context.appState.phase, context.runner, context.scheduler) {
    setObjectName("notesContent");
    build();
    subscribe();
}

NotesContent::~NotesContent() {
    subscriptions_.clear();
}

void NotesContent::build() {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(32, 28, 32, 0);
    header->setSpacing(8);
    header->addWidget(symbolLabel("doc.text", 16, Palette::textSec()), 0, Qt::AlignVCenter);
    header->addWidget(plainLabel("My Notes", systemFont(20, QFont::DemiBold), Palette::textPri()), 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto* add = new QPushButton;
    add->setObjectName("addNote");
    add->setAccessibleName("New Note");
    add->setCursor(Qt::PointingHandCursor);
    add->setFixedSize(28, 28);
    add->setIcon(QIcon(symbolImage("plus", 12, Palette::bg(), 2.0)));
    add->setIconSize(QSize(12, 12));
    add->setStyleSheet(
        QString("QPushButton { border: none; border-radius: 6px; background: %1; }").arg(Palette::textPri().name()));
    QObject::connect(add, &QPushButton::clicked, this, [this] { model_.toggleCreate(); });
    header->addWidget(add, 0, Qt::AlignVCenter);
    page->addLayout(header);

    auto* searchCard = new RoundedPanel(8, Palette::card(), Palette::border(), 0.5);
    searchCard->setObjectName("searchField");
    auto* searchRow = new QHBoxLayout(searchCard);
    searchRow->setContentsMargins(12, 9, 12, 9);
    searchRow->setSpacing(8);
    searchRow->addWidget(symbolLabel("magnifyingglass", 13, Palette::textTer()), 0, Qt::AlignVCenter);
    search_ = plainField("Search notes...", "notesSearch");
    QObject::connect(search_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { model_.query = text.toStdString(); });
    searchRow->addWidget(search_, 1);
    page->addWidget(padded(searchCard, 32, 12, 32, 0));

    createRow_ = new QWidget;
    createRow_->setObjectName("createRow");
    auto* createLayout = new QHBoxLayout(createRow_);
    createLayout->setContentsMargins(32, 8, 32, 0);
    createLayout->setSpacing(8);
    auto* titleCard = new RoundedPanel(8, Palette::card(), Palette::border(), 1);
    auto* titleLayout = new QHBoxLayout(titleCard);
    titleLayout->setContentsMargins(12, 9, 12, 9);
    titleField_ = plainField("Note title...", "noteTitleField");
    QObject::connect(titleField_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { model_.newTitle = text.toStdString(); });
    QObject::connect(titleField_, &QLineEdit::returnPressed, this, [this] { model_.createNote(); });
    titleLayout->addWidget(titleField_);
    createLayout->addWidget(titleCard, 1);
    createButton_ = new QPushButton("Create");
    createButton_->setObjectName("createNote");
    createButton_->setCursor(Qt::PointingHandCursor);
    createButton_->setFont(systemFont(12, QFont::Medium));
    createButton_->setStyleSheet(
        QString("QPushButton { border: none; border-radius: 6px; padding: 8px 14px; color: %1; background: %2; }")
            .arg(Palette::bg().name(), Palette::textPri().name()));
    createButton_->setGraphicsEffect(new QGraphicsOpacityEffect(createButton_));
    QObject::connect(createButton_, &QPushButton::clicked, this, [this] { model_.createNote(); });
    createLayout->addWidget(createButton_);
    page->addWidget(createRow_);

    content_ = new QWidget;
    content_->setObjectName("notesContentArea");
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    page->addWidget(content_, 1);
}

void NotesContent::subscribe() {
    auto follow = [this](auto& published, void (NotesContent::*show)()) {
        subscriptions_.push_back(published.subscribe(
            [this, show](const auto&) { onWidgetThread(this, [this, show] { (this->*show)(); }); }));
    };
    follow(model_.showCreate, &NotesContent::showCreateRow);
    follow(model_.newTitle, &NotesContent::showCreateRow);
    follow(model_.notes, &NotesContent::showContent);
    follow(model_.loading, &NotesContent::showContent);
    follow(model_.query, &NotesContent::showContent);
}

void NotesContent::showCreateRow() {
    createRow_->setVisible(model_.showCreate.get());
    const QString title = QString::fromStdString(model_.newTitle.get());
    if (titleField_->text() != title) titleField_->setText(title);
    const bool enabled = !title.isEmpty();
    createButton_->setEnabled(enabled);
    static_cast<QGraphicsOpacityEffect*>(createButton_->graphicsEffect())->setOpacity(enabled ? 1.0 : 0.4);
}

void NotesContent::showContent() {
    while (QLayoutItem* item = contentLayout_->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();  // a row's own delete button may be reporting
        }
        delete item;
    }
    if (model_.loading.get()) {
        contentLayout_->addWidget(loadingState());
        return;
    }
    const auto notes = model_.filtered();
    if (notes.empty()) {
        contentLayout_->addWidget(emptyState());
        return;
    }
    auto* card = listCard("notesList");
    auto* rows = static_cast<QVBoxLayout*>(card->layout());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i > 0) rows->addWidget(rowDivider(14, 14));
        const auto& note = notes[i];
        auto* row = noteRow({note.title, note.participant.empty() ? std::nullopt : std::optional(note.participant)});
        auto* remove = iconButton("trash", 11, Palette::textTer(), "deleteNote");
        remove->setAccessibleName("Delete Note");
        remove->setStyleSheet("QPushButton { border: none; background: transparent; padding: 2px; }");
        QObject::connect(remove, &QPushButton::clicked, this, [this, id = note.id] { model_.deleteNote(id); });
        static_cast<QHBoxLayout*>(row->layout())->addWidget(remove, 0, Qt::AlignVCenter);
        rows->addWidget(row);
    }
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(32, 14, 32, 32);
    holderLayout->addWidget(card);
    holderLayout->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("notesScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    styleScrollBar(scroll->verticalScrollBar());
    scroll->viewport()->setAutoFillBackground(false);
    holder->setAutoFillBackground(false);
    scroll->setWidget(holder);
    contentLayout_->addWidget(scroll);
}

void NotesContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;  // a page is built anew for each visit; showing it again is no new visit
    appeared_ = true;
    model_.appear();
}

}  // namespace rilo
