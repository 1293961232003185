// The integrations page's fixed rows.
#include "RiloApp/main/IntegrationsContent.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "RiloApp/StandardColor.h"
#include "RiloApp/main/IntegrationsModel.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/main/Palette.h"

namespace rilo {

namespace {

QWidget* rowDivider() {
    auto* holder = new QWidget;
    holder->setObjectName("rowDivider");
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->addWidget(hairline(Palette::border(), 1));
    return holder;
}

}  // namespace

IntegrationsContent::IntegrationsContent(std::string dashboardBase, OpenURL openURL, QWidget* parent)
    : QWidget(parent), dashboardBase_(std::move(dashboardBase)), openURL_(std::move(openURL)) {
    setObjectName("integrationsContent");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* stack = new QWidget;
    stack->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 28, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addStretch(1);
    header->addWidget(symbolLabel("puzzlepiece", 16, Palette::textSec()), 0, Qt::AlignVCenter);
    header->addWidget(plainLabel("Integrations", systemFont(20, QFont::DemiBold), Palette::textPri()), 0,
                      Qt::AlignVCenter);
    header->addStretch(1);
    layout->addLayout(header);

    auto* card = new RoundedPanel(10, Palette::card(), Palette::border(), 0.5);
    card->setObjectName("integrationsCard");
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    bool first = true;
    for (const Integration& integration : integrations) {
        if (!first) rows->addWidget(rowDivider());
        first = false;
        auto* row = new QWidget;
        row->setObjectName("integrationRow");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 12, 14, 12);
        auto* icon = symbolLabel(qText(std::string(integration.symbol)), 14, Palette::textSec());
        icon->setFixedWidth(24);
        icon->setAlignment(Qt::AlignCenter);
        line->addWidget(icon, 0, Qt::AlignVCenter);
        auto* name =
            plainLabel(qText(std::string(integration.name)), systemFont(13, QFont::Medium), Palette::textPri());
        name->setObjectName("integrationName");
        line->addWidget(name, 0, Qt::AlignVCenter);
        line->addStretch(1);
        auto* connect = new QPushButton("Connect");
        connect->setObjectName("connectButton");
        connect->setCursor(Qt::PointingHandCursor);
        connect->setFont(systemFont(11, QFont::Medium));
        connect->setStyleSheet(QString("QPushButton { color: white; background: %1; border: none; border-radius: 6px;"
                                       " padding: 5px 12px; }")
                                   .arg(standardColor(StandardColor::blue).name()));
        QObject::connect(connect, &QPushButton::clicked, this, [this] { connectIntegration(); });
        line->addWidget(connect, 0, Qt::AlignVCenter);
        rows->addWidget(row);
    }
    auto* cardHolder = new QHBoxLayout;
    cardHolder->setContentsMargins(32, 16, 32, 0);
    cardHolder->addWidget(card);
    layout->addLayout(cardHolder);
    layout->addSpacing(32);
    layout->addStretch(1);
    scroll->setWidget(stack);
}

void IntegrationsContent::connectIntegration() {
    // An address that would leave the machine unencrypted, or is no address
    // at all, opens nothing.
    if (auto url = integrationsDashboardURL(dashboardBase_)) openURL_(*url);
}

}  // namespace rilo
