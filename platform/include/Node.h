// A node: a file system object, named by its volume and node number.
#pragma once

#include "SupportDefs.h"

struct node_ref {
    dev_t device = static_cast<dev_t>(-1);
    ino_t node = static_cast<ino_t>(-1);

    node_ref() = default;
    node_ref(dev_t onDevice, ino_t ofNode) : device(onDevice), node(ofNode) {}

    bool operator==(const node_ref& other) const {
        return device == other.device && node == other.node;
    }
    bool operator!=(const node_ref& other) const { return !(*this == other); }
    bool operator<(const node_ref& other) const {
        return device != other.device ? device < other.device : node < other.node;
    }
};
