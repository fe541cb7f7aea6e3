#pragma once

namespace strandel {

class Form1;

// What the program does once its main loop has returned and the window has
// gone. The rows go back to the system first: a save cut off on a target that
// stopped answering may keep the process a long while, and nobody sees the rows
// again. Then it waits for such saves to finish with their targets (their
// commit done, or what they wrote given up), saying on standard error what it
// waits for when that takes more than a moment.
void finishAfterTheWindow(Form1& window);

}  // namespace strandel
