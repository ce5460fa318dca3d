// The pen as a mouse (mode = relative): pointer messages to the frames of the virtual
// mouse. The pen moves the pointer by how far it travels (RelativeMotion); "buttons"
// bits 1, 2 and 4 are BTN_LEFT, BTN_RIGHT and BTN_MIDDLE; the wheel is the mouse's.
// A synthesised double click adds nothing: a desktop counts a mouse's clicks itself.
#pragma once

#include <vector>

#include "PenTranslator.h"
#include "RelativeMotion.h"
#include "base/PenMessage.h"

namespace host {

class MouseTranslator {
public:
    // The tablet's size as the user sees it and the speed, for the moves from now on.
    void SetMotion(double widthMm, double heightMm, double speed);
    // Appends the mouse's frame for one message (nothing when nothing changed).
    void Translate(const PenMessage& message, std::vector<EvdevEvent>* out);
    // The tool left proximity: messages move nothing until it comes in again, and where
    // it comes in moves nothing either (as a mouse lifted and put down). Only a tablet
    // that tells its proximity calls these.
    void ProximityOut() {
        fMotion.Reset();
        fOut = true;
    }
    void ProximityIn() {
        fMotion.Reset();
        fOut = false;
    }
    // Lets go of every button, in one frame (nothing when none is held), and forgets
    // where the pen was.
    void ReleaseAll(std::vector<EvdevEvent>* out);
    // Whether a button is held.
    bool Holding() const { return fButtons != 0; }

private:
    void Buttons(int32 buttons, std::vector<EvdevEvent>* out);

    RelativeMotion fMotion;
    int32 fButtons = 0;  // "buttons" bits 1, 2 and 4 held
    bool fOut = false;   // the tablet said its tool left
};

}  // namespace host
