#pragma once

class QWidget;

// Windows whose border cannot be dragged to resize them: the main window, which can still be
// minimised and maximised (its controls then stay where they are), and the port prompt, whose
// title bar has only a close box. Qt has no flags for these combinations. Each platform's half
// lives under host/: X11 hints on Linux, the window's own messages on Windows.
namespace FixedBorder {

// Asks the window manager for a border without resize handles, offering moving and closing,
// and minimising and maximising when `minimiseAndMaximise`. Called as the window is shown.
void apply(QWidget* window, bool minimiseAndMaximise);

} // namespace FixedBorder
