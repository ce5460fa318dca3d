/*
 * Compares the buttons held now with those of the last call and emits key releases and presses for
 * the difference, closed by one SYN_REPORT. A count for each key lets shortcuts overlap: ctrl+z
 * and ctrl+y held together put ctrl at 2, and it goes up only at 0.
 */
#include "ShortcutKeys.h"

namespace host {

namespace {
constexpr int32 kBits[3] = {1, 2, 4};
}  // namespace

void ShortcutKeys::Set(const Shortcut shortcuts[3]) {
    fMask = 0;
    for (int i = 0; i < 3; i++) {
        fShortcuts[i] = shortcuts[i];
        if (!shortcuts[i].keys.empty())
            fMask |= kBits[i];
    }
}

void ShortcutKeys::Buttons(int32 buttons, std::vector<EvdevEvent>* out) {
    int32 held = buttons & fMask;
    size_t start = out->size();
    // Let go first, so a shortcut that follows another at once starts clean.
    for (int i = 0; i < 3; i++) {
        if (!(fHeld & kBits[i]) || (held & kBits[i]))
            continue;
        const std::vector<uint16_t>& keys = fShortcuts[i].keys;
        for (auto key = keys.rbegin(); key != keys.rend(); ++key)
            if (--fPressed[*key] == 0) {
                fPressed.erase(*key);
                out->push_back({EV_KEY, *key, 0});
            }
    }
    for (int i = 0; i < 3; i++) {
        if ((fHeld & kBits[i]) || !(held & kBits[i]))
            continue;
        // A key looked up for the first time counts 0, so only its first holder sends a press.
        for (uint16_t key : fShortcuts[i].keys)
            if (fPressed[key]++ == 0)
                out->push_back({EV_KEY, key, 1});
    }
    fHeld = held;
    if (out->size() > start)
        out->push_back({EV_SYN, SYN_REPORT, 0});
}

}  // namespace host
