#pragma once

#include <QHash>
#include <QString>

class QWidget;

// Makes the window's controls from the control table: each with the settings of its kind, its
// place, size, text, spoken name and description, in creation order, and the focus sequence by
// their tab positions. No handler is connected yet, so putting the texts in place runs none.
namespace ControlBuilder {

// The controls made in `window`, by name.
QHash<QString, QWidget*> build(QWidget* window);

} // namespace ControlBuilder
