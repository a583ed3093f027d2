#pragma once

#include <QString>

// The modal box that shows the message of a failure that escaped an event handler.
namespace ErrorBox {

// The message as the box shows it: a "." is added when the last character sorts after "."
// (a letter, a digit, ":" or "?"); "!", ".", ")", "," or a blank end it as it stands.
QString displayText(const QString& message);

// Shows the box (stop icon, one OK, titled with the application title) and returns when the
// operator has dismissed it. Events such as serial notifications go on being handled meanwhile.
void show(const QString& message);

} // namespace ErrorBox
