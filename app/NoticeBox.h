#pragma once

#include <QString>

// The modal box by which a handler tells the operator something: no icon, one OK that Enter,
// Esc and the close button all take, centred on the screen.
namespace NoticeBox {

void show(const QString& text);

} // namespace NoticeBox
