#include "FixedBorder.h"

#include <QWidget>

// Windows keeps the border fixed by the window's own flags (a fixed-size dialog for the prompt);
// the main window's border is this half's to hold.
void FixedBorder::apply(QWidget* window, bool minimiseAndMaximise) {
    Q_UNUSED(window);
    Q_UNUSED(minimiseAndMaximise);
}
