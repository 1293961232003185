// The cards of a column of suggestions, one per item and identified by the
// item's id: an item that stays keeps its card (and whatever the card holds,
// such as its expansion) while newer items are inserted above it, a new item
// gets a new card, and a card whose item is gone leaves the column.
#pragma once

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "RiloApp/liveassist/LiveAssistStyle.h"
#include "RiloApp/state/LiveAssistItem.h"

namespace rilo {

template <typename Card>
class KeyedColumn {
public:
    using Make = std::function<Card*(const LiveAssistItem&)>;

    // Cards go into `layout` from `firstIndex` on.
    KeyedColumn(QVBoxLayout& layout, int firstIndex, Make make)
        : layout_(layout), firstIndex_(firstIndex), make_(std::move(make)) {}

    // `fadeInNew`: cards made now fade in, as they do in a list already on
    // screen (not in one being made or not shown).
    void show(const std::vector<const LiveAssistItem*>& items, bool fadeInNew = false) {
        std::map<platform::Uuid, Card*> kept;
        std::vector<Card*> order;
        order.reserve(items.size());
        for (const LiveAssistItem* item : items) {
            if (kept.count(item->id)) continue;  // the first of a repeated id is shown
            auto found = cards_.find(item->id);
            Card* card = nullptr;
            if (found != cards_.end()) {
                card = found->second;
                cards_.erase(found);
            } else {
                card = make_(*item);
                if (fadeInNew) liveassist_style::fadeIn(card);
            }
            kept.emplace(item->id, card);
            order.push_back(card);
        }
        for (auto& [id, card] : cards_) {
            layout_.removeWidget(card);
            card->hide();
            // Later: the card may be the one whose button removed its item.
            card->deleteLater();
        }
        cards_ = std::move(kept);
        if (order != order_) {
            for (Card* card : order_)
                if (cards_.count(card->item().id)) layout_.removeWidget(card);
            for (std::size_t i = 0; i < order.size(); ++i) {
                layout_.insertWidget(firstIndex_ + static_cast<int>(i), order[i]);
                order[i]->show();
            }
            order_ = std::move(order);
        }
    }

    [[nodiscard]] const std::vector<Card*>& cards() const { return order_; }

private:
    QVBoxLayout& layout_;
    int firstIndex_;
    Make make_;
    std::map<platform::Uuid, Card*> cards_;
    std::vector<Card*> order_;
};

}  // namespace rilo
