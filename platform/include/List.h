// An ordered list of untyped pointers.
#pragma once

#include <vector>

#include "SupportDefs.h"

// Wraps a vector of untyped pointers, with the inline accessors built on ItemAt, IndexOf and the
// vector's size.
class BList {
public:
    BList() = default;
    explicit BList(int32 /*blockSize*/) {}

    bool AddItem(void* item);
    bool AddItem(void* item, int32 index);
    bool RemoveItem(void* item);
    void* RemoveItem(int32 index);
    void* ItemAt(int32 index) const;
    void* FirstItem() const { return ItemAt(0); }
    // An empty list turns this into ItemAt(-1), so the result then rests on how ItemAt treats a
    // negative index.
    void* LastItem() const { return ItemAt(CountItems() - 1); }
    int32 IndexOf(void* item) const;
    bool HasItem(void* item) const { return IndexOf(item) >= 0; }
    int32 CountItems() const { return static_cast<int32>(fItems.size()); }
    bool IsEmpty() const { return fItems.empty(); }
    // Drops only the pointers; what they point to is not freed.
    void MakeEmpty() { fItems.clear(); }

private:
    std::vector<void*> fItems;
};
