// The commands that copy the results to the clipboard and save them to a file.

#include "app/main_window.h"

namespace strandel {

void Form1::PushButton18_Click() {}

void Form1::PushButton4_Click() {}

}  // namespace strandel
