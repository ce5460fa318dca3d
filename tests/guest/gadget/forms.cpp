// Prints the cases of the gadget guest test from the USB forms' table, one a line:
//   FORM PRODUCT LENGTH MAXX MAXY
// every product of every row, then one product that no row names (the last row's).
#include <stdio.h>

#include "UsbForm.h"

namespace {
void print(const usb_form& form, uint16 product) {
    printf("%s %04x %u %d %d\n", form.name, static_cast<unsigned>(product),
           static_cast<unsigned>(form.reportLength), static_cast<int>(form.maxX),
           static_cast<int>(form.maxY));
}
}  // namespace

int main() {
    for (const usb_form& form : kUsbFormTable) {
        for (size_t i = 0; i < form.products.count; i++)
            print(form, form.products.ids[i]);
    }
    for (uint32 product = 0xFFFF; product > 0; product--) {
        const usb_form& form = usb_form_for(static_cast<uint16>(product));
        if (!form.products.has(static_cast<uint16>(product))) {
            print(form, static_cast<uint16>(product));
            break;
        }
    }
    return 0;
}
