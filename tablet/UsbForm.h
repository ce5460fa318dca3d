// The USB report forms, one row each: which products send it, what detection calls
// it, how its reports read and the ranges the driver takes it to have. Detection, the
// decoder, the recorder's notes, recordings and the simulated tablets all read this
// one table. A new form is
//   1. its type code (Position.h) and its row here;
//   2. its decode function and its line in the decoders' table (Position.cpp, where
//      the report layouts are drawn);
//   3. its simulator line (kUsbFormPlays in sim/UsbTablet.cpp, with its encoder).
// The compiler refuses a row without a decoder or a simulator line. Its tests: the unit
// tests run every row (tests/tablet/usb_sim_test.cpp); the guest test wants its reports
// written out by hand (tests/guest/gadget/reports/NAME). A model the demo and scripts
// can name (kUsbTabletModels) is optional: a test makes its own of any product.
#pragma once

#include <SupportDefs.h>
#include <stddef.h>
#include <string.h>

#include <initializer_list>
#include <iterator>

#include "Position.h"

// The product IDs that send a form; a handful at most.
struct usb_products {
    static constexpr size_t kMax = 4;
    uint16 ids[kMax] = {};
    size_t count = 0;

    constexpr usb_products(std::initializer_list<uint16> list) {
        for (uint16 id : list)
            ids[count++] = id;  // more than kMax does not compile
    }
    constexpr bool has(uint16 product) const {
        for (size_t i = 0; i < count; i++) {
            if (ids[i] == product)
                return true;
        }
        return false;
    }
};

struct usb_form {
    tablet_type type;
    const char* name;  // the family in detection reports and recordings
    usb_products products;
    uint32 reportLength;  // bytes of one report from the interrupt endpoint
    // A shorter transfer is no report of this form and is not handed over. Without it
    // a short report goes over with what the buffer held besides.
    bool wholeReportsOnly;
    float maxX;  // the coordinate range
    float maxY;
    float maxPressure;  // the pressure's full scale
    // Its reports name the eraser end outright (tablet_position::eraser), so the tool
    // follows that bit; the others mark it by bit 4 of the buttons as a proximity begins.
    bool namesEraser = false;
};

// Tested in this order: the first that names the product. The last row also takes
// every product no row names.
inline constexpr usb_form kUsbFormTable[] = {
    // The first USB tablets: 7 bytes, sent once in their tablet mode, over a smaller
    // area; their pressure counts 0-254 from no touch, so a light touch reads about half.
    {TABLET_USB_PENPARTNER, "USB-PenPartner", {0x0000}, 7, true, 5040.0f, 3780.0f, 255.0f, true},
    {TABLET_USB, "USB", {0x0010}, 8, false, 10206.0f, 7422.0f, 512.0f},
};

inline constexpr size_t kUsbFormCount = std::size(kUsbFormTable);

// The row of a form's type code, or null for a type that is no USB form.
constexpr const usb_form* usb_form_of(tablet_type type) {
    for (const usb_form& form : kUsbFormTable) {
        if (form.type == type)
            return &form;
    }
    return nullptr;
}

// The form a product sends; never null.
constexpr const usb_form& usb_form_for(uint16 product) {
    for (const usb_form& form : kUsbFormTable) {
        if (form.products.has(product))
            return form;
    }
    return kUsbFormTable[kUsbFormCount - 1];
}

// The row of a family name detection reported, or null.
inline const usb_form* usb_form_named(const char* name) {
    for (const usb_form& form : kUsbFormTable) {
        if (strcmp(form.name, name) == 0)
            return &form;
    }
    return nullptr;
}

// The longest report of any form: what a reader's transfer asks for.
constexpr uint32 max_usb_report_length() {
    uint32 longest = 0;
    for (const usb_form& form : kUsbFormTable)
        longest = form.reportLength > longest ? form.reportLength : longest;
    return longest;
}

namespace usb_form_checks {
constexpr bool well_formed() {
    for (const usb_form& form : kUsbFormTable) {
        if (form.type == TABLET_NONE || usb_form_of(form.type) != &form)
            return false;
        // The decoder reads at most 8 bytes of any report.
        if (form.reportLength == 0 || form.reportLength > 8)
            return false;
        for (size_t i = 0; i < form.products.count; i++) {
            if (&usb_form_for(form.products.ids[i]) != &form)
                return false;
        }
    }
    return true;
}
static_assert(well_formed(), "one row a type, reports of 1 to 8 bytes, and no product in two rows");
}  // namespace usb_form_checks
