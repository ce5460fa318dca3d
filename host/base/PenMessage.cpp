/*
 * Turns a pointer message into a typed PenMessage and puts a changed pen back into a copy of the
 * message. Both directions share the kFloats table, which ties each float field's name to its
 * presence bit and its member. pen_message sets the bits in `has`, and with_pen uses them to
 * choose which values to replace.
 */
#include "PenMessage.h"

#include <cstring>
#include <type_traits>

namespace host {

namespace {

// The pen's float fields, each with its bit and member.
struct FloatField {
    const char* name;
    PenMessage::Field field;
    float PenMessage::*member;
};
// Fields that form a pair share one bit, which is how pen_message can tell that half of a pair is
// absent.
constexpr FloatField kFloats[] = {
    {"x", PenMessage::kPosition, &PenMessage::x},
    {"y", PenMessage::kPosition, &PenMessage::y},
    {"be:tablet_tilt_x", PenMessage::kTilt, &PenMessage::tiltX},
    {"be:tablet_tilt_y", PenMessage::kTilt, &PenMessage::tiltY},
    {"be:tablet_pressure", PenMessage::kPressure, &PenMessage::pressure},
    {"be:wheel_delta_x", PenMessage::kWheel, &PenMessage::wheelX},
    {"be:wheel_delta_y", PenMessage::kWheel, &PenMessage::wheelY},
};
constexpr char kWhen[] = "when";
constexpr char kButtons[] = "buttons";
constexpr char kEraser[] = "be:tablet_eraser";
constexpr char kClicks[] = "clicks";

// Written back by with_pen: the wheel is no setting's to map.
constexpr uint32 kMapped = PenMessage::kPosition | PenMessage::kTilt | PenMessage::kPressure;

// The visitor picks the Add call from the type the variant holds, so a copied value keeps its
// type; whatever is not a number or a bool is added as a string.
void add_value(BMessage* out, const char* name, const BMessage::Value& value) {
    std::visit(
        [out, name](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, int32>)
                out->AddInt32(name, v);
            else if constexpr (std::is_same_v<T, int64>)
                out->AddInt64(name, v);
            else if constexpr (std::is_same_v<T, float>)
                out->AddFloat(name, v);
            else if constexpr (std::is_same_v<T, bool>)
                out->AddBool(name, v);
            else
                out->AddString(name, v.c_str());
        },
        value);
}

}  // namespace

PenMessage pen_message(const BMessage& message) {
    PenMessage pen;
    pen.what = message.what;
    if (message.FindInt64(kWhen, &pen.when) == B_OK)
        pen.has |= PenMessage::kWhen;
    if (message.FindInt32(kButtons, &pen.buttons) == B_OK)
        pen.has |= PenMessage::kButtons;
    if (message.FindBool(kEraser, &pen.eraser) == B_OK)
        pen.has |= PenMessage::kEraser;
    if (message.FindInt32(kClicks, &pen.clicks) == B_OK)
        pen.has |= PenMessage::kClicks;
    // A pair counts only whole: a position needs both its x and its y.
    uint32 missing = 0;
    // With x present and y absent, kPosition (4) lands in both `has` and `missing`, and the mask
    // after the loop clears it. pen.x still holds the value found, so callers should ask Has
    // before using it.
    for (const FloatField& f : kFloats) {
        if (message.FindFloat(f.name, &(pen.*f.member)) == B_OK)
            pen.has |= f.field;
        else
            missing |= f.field;
    }
    pen.has &= ~missing;
    return pen;
}

// Rebuilds the message field by field, which keeps the order and any fields PenMessage knows
// nothing of. A pen with only kPosition set replaces x and y, while tilt and pressure are copied
// from the message.
BMessage with_pen(const BMessage& message, const PenMessage& pen) {
    BMessage out(message.what);
    for (const BMessage::Field& field : message.Fields()) {
        const char* name = field.name.c_str();
        const FloatField* mapped = nullptr;
        // A field with a mapped name but another type is copied as it stands, as pen_message would
        // not have read it either.
        if (field.type == B_FLOAT_TYPE) {
            // All three masks must share the bit: the wheel's 32 is outside kMapped (4 + 8 + 16 =
            // 28), so wheel values are copied.
            for (const FloatField& f : kFloats)
                if ((f.field & kMapped & pen.has) != 0 && strcmp(name, f.name) == 0)
                    mapped = &f;
        }
        for (size_t i = 0; i < field.values.size(); i++) {
            // pen_message reads one value per name, so only the first is replaced and later ones
            // are carried over.
            if (mapped != nullptr && i == 0)
                out.AddFloat(name, pen.*mapped->member);
            else
                add_value(&out, name, field.values[i]);
        }
    }
    return out;
}

}  // namespace host
