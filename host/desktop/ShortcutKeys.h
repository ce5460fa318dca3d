// The keys of the buttons' shortcuts (button1/button2/button4 shortcut): which bits of
// "buttons" have one, and the virtual keyboard's frames as they are pressed and let go.
// A button's keys go down in their order when it is pressed and up in the reverse order
// when it is let go; a key two held shortcuts share goes up with the last of them.
#pragma once

#include <SupportDefs.h>

#include <map>
#include <vector>

#include "PenTranslator.h"
#include "Shortcut.h"

namespace host {

class ShortcutKeys {
public:
    // The shortcuts of "buttons" bits 1, 2 and 4 (empty: that button is its own). Only
    // while nothing is held: what is held is let go first (ReleaseAll).
    void Set(const Shortcut shortcuts[3]);
    // The bits of "buttons" that send keys in place of their button.
    int32 Mask() const { return fMask; }
    // The buttons held now: the keyboard's frame for what changed (nothing when nothing
    // did).
    void Buttons(int32 buttons, std::vector<EvdevEvent>* out);
    // Lets go of every key, in one frame.
    void ReleaseAll(std::vector<EvdevEvent>* out) { Buttons(0, out); }

private:
    Shortcut fShortcuts[3];
    int32 fMask = 0;
    int32 fHeld = 0;                   // the bits of the mask held
    std::map<uint16_t, int> fPressed;  // key: how many held shortcuts hold it down
};

}  // namespace host
