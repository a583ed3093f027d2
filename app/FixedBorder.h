#pragma once

class QWidget;

// Windows whose border cannot be dragged to resize them: the main window, which can still be
// minimised and maximised (its controls then stay where they are), and the port prompt, whose
// title bar has only a close box. Qt has no flags for these combinations on X11.
namespace FixedBorder {

// Asks the window manager for a border without resize handles, offering moving and closing,
// and minimising and maximising when `minimiseAndMaximise`.
void apply(QWidget* window, bool minimiseAndMaximise);

} // namespace FixedBorder
