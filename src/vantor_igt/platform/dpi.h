// How the program's pixels relate to the screen's.
#pragma once

namespace vantor {

// Once at program start, before any window exists: window sizes, cursor positions and captured
// pictures in physical pixels from then on (Windows scales them for programs that do not say
// so). Nothing to do elsewhere; the result is not looked at.
void declare_dpi_aware();

}  // namespace vantor
