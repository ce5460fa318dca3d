#include "TabletSize.h"

#include <cstdio>
#include <cstring>

namespace host {

namespace {

constexpr double kMmPerInch = 25.4;

struct FamilySize {
    const char* family;
    double longer;  // inches, along the range's longer side
    double shorter;
};

constexpr FamilySize kFamilySizes[] = {
    {"UD", 12, 12},       {"KT", 5, 3.64},  {"Graphire", 5, 3.64},
    {"PenPartner", 4, 3}, {"USB", 5, 3.64}, {"USB-PenPartner", 4, 3},
};

// The inches a UD model names ("UD-1218" is 12 x 18), longer side first; false when the
// identification names none.
bool ud_model_size(const std::string& model, double* longer, double* shorter) {
    const char* at = strstr(model.c_str(), "UD-");
    if (at == nullptr)
        return false;
    int a = 0, b = 0;
    char tail = 0;
    // Two figures of two digits each, then anything but a third digit.
    if (sscanf(at + 3, "%2d%2d%c", &a, &b, &tail) < 2 || a <= 0 || b <= 0 ||
        (tail >= '0' && tail <= '9'))
        return false;
    *longer = a > b ? a : b;
    *shorter = a > b ? b : a;
    return true;
}

}  // namespace

TabletSize tablet_size(const platform::DetectionReport& found) {
    double longer = 8, shorter = 6;
    if (!ud_model_size(found.model, &longer, &shorter)) {
        for (const FamilySize& row : kFamilySizes) {
            if (found.family == row.family) {
                longer = row.longer;
                shorter = row.shorter;
            }
        }
    }
    double x = found.maxX, y = found.maxY;
    if (!(x > 0 && y > 0)) {
        // No range to go by: the size as it stands, landscape.
        return TabletSize{longer * kMmPerInch, shorter * kMmPerInch};
    }
    // Units per inch along the longer side, and the same along the other.
    double perInch = (x > y ? x : y) / longer;
    return TabletSize{x / perInch * kMmPerInch, y / perInch * kMmPerInch};
}

TabletSize turned(const TabletSize& size, int32 rotation) {
    if (rotation == 90 || rotation == 270)
        return TabletSize{size.height, size.width};
    return size;
}

}  // namespace host
