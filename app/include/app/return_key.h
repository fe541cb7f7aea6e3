#pragma once

class QAbstractButton;

namespace strandel {

// Return (or Enter on the keypad) presses the button while it has the focus,
// as Space does: the keyboard convention of every desktop, which Qt keeps for
// the buttons of dialogs.
void PressOnReturn(QAbstractButton* button);

}  // namespace strandel
