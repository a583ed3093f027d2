#include "FixedBorder.h"

#include "SingleBorderFilter.h"

// The main window gets Windows' own fixed single border: a title bar with minimise and maximise
// but no sizing frame (SingleBorderFilter). The port prompt needs nothing here: it is a
// fixed-size dialog by its flags, with a close box only.
void FixedBorder::apply(QWidget* window, bool minimiseAndMaximise) {
    if (minimiseAndMaximise)
        SingleBorderFilter::instance().hold(window);
}
