#pragma once

class QWidget;

// A window whose border cannot be dragged to resize it, but that can still be maximised (its
// controls then stay where they are). Qt has no flag for this combination.
namespace FixedBorder {

// Asks the window manager to offer move, minimise, maximise and close, but no resizing.
void apply(QWidget* window);

} // namespace FixedBorder
