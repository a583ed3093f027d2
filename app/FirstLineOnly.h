#pragma once

#include <QString>
#include <QValidator>

class QLineEdit;

// A single-line field takes a pasted (or dropped) text up to its first line break, carriage
// return or line feed, as single-line fields of the desktop do: a "12" copied with its line
// break from a terminal or a spreadsheet cell counts as 12, and the field never holds a break
// it would not show. Typed text has no breaks and passes as it is; no other character is
// refused or changed.
//
// Qt checks a field's text with its validator after each change, the caret standing after what
// was inserted; the break and the rest of the insertion up to the caret are dropped there, in
// the same change, so the field's change handler runs once, with what counts. A paste that adds
// nothing before its first break changes nothing and runs no handler.
class FirstLineOnly : public QValidator {
    Q_OBJECT
public:
    // Installs itself on `field`, which owns it.
    explicit FirstLineOnly(QLineEdit* field);

    State validate(QString& input, int& pos) const override;

private:
    QString m_accepted; // the field's text after its last change
};
