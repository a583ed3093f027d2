#pragma once

class QWidget;

// Places a window so that its outer frame, the window manager's title bar and borders
// included, stands at the centre of its screen. Qt centres a dialog by a guess at the frame
// (under openbox a box stood 30 pixels high); the frame is known once the manager has framed
// the window, when it is first exposed, and the window is centred then, once: where the
// operator moves it afterwards is the operator's.
namespace ScreenCentre {

// Call before the window is first shown.
void place(QWidget* window);

} // namespace ScreenCentre
