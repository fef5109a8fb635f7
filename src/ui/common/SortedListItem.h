#pragma once

#include <QListWidgetItem>

// An entry of a list that keeps itself sorted without regard to case, as
// sorted list boxes do.
class SortedListItem final : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    bool operator<(const QListWidgetItem& other) const override {
        return text().compare(other.text(), Qt::CaseInsensitive) < 0;
    }
};
