// Ctrl+C and SIGTERM end the program as closing its window does.
#pragma once

class QWidget;

namespace vantor {

// Ctrl+C and SIGTERM close `window`, so that the program shuts down in order as when the
// user closes it; a second one ends the program at once.
void close_on_termination_signals(QWidget& window);

}  // namespace vantor
