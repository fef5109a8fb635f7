#pragma once

class QWidget;

// Moves a window to the centre of the screen it is on (the primary screen
// before it is shown), as the windows that open centred on the screen want.
void centreOnScreen(QWidget* window);
