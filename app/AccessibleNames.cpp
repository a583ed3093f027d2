/*
 * Sets the accessible name and description of the controls of a TForm1, leaving their visible text
 * and behaviour alone. A local table pairs seventeen controls with their texts and one loop
 * applies them; the four shapes follow in a second loop that gives them one shared wording. The
 * pointers are used without a null check, so the form's controls must exist before the call.
 */
#include "AccessibleNames.h"

#include "zeltor_CTRL1.h"

#include "BevelPanel.h"
#include "InstructionList.h"
#include "LogView.h"
#include "Shape.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

void nameControlsForScreenReaders(TForm1& form) {
    struct Naming {
        // The base class lets one table hold every kind of control; converting to it needs each
        // complete class, hence the control headers above.
        QWidget* control;
        const char* name;
        const char* description;
    };
    const Naming namings[] = {
        {form.Button1, "Open port",
         "Opens the serial port at the rate in the baud field; asks for the port the first time"},
        {form.portnum, "baud rate",
         "Line rate in bits per second; 9600 when the text is not a number"},
        {form.BYTE1, "start byte", "Frame byte 1, sent first"},
        {form.BYTE2, "instruction byte", "Frame byte 2: the instruction code, plus 128 to write"},
        {form.BYTE3, "argument low byte", "Frame byte 3: bits 0 to 7 of the argument"},
        {form.BYTE4, "argument middle byte", "Frame byte 4: bits 8 to 15 of the argument"},
        {form.BYTE5, "argument high byte", "Frame byte 5: bits 16 to 23 of the argument"},
        {form.BYTE6, "checksum", "Frame byte 6, sent last: the sum of bytes 1 to 5 modulo 256"},
        {form.ListBox1, "instruction list", "Choosing an instruction sets the instruction byte"},
        {form.writeINST, "write flag",
         "Ticked: the instruction writes to the controller (adds 128)"},
        {form.Button2, "Send message", "Sends the six frame bytes and logs them"},
        {form.Log, "exchange log", "Frames sent and bytes received, oldest first"},
        {form.numinput, "argument",
         "A whole number, decimal or hexadecimal, split into bytes 3 to 5"},
        {form.Panel1, "argument panel", "Holds the argument field"},
        {form.Label1, "most significant byte",
         "The frame reads as one number; this end is sent last"},
        {form.Label2, "least significant byte",
         "The frame reads as one number; this end is sent first"},
        {form.Label3, "baud label", "Names the baud rate field"},
    };
    // Setting a text replaces the earlier one. ControlBuilder::build also sets these properties,
    // from ControlTable, so whichever runs last decides what is spoken, and a new wording belongs
    // in both.
    for (const Naming& n : namings) {
        n.control->setAccessibleName(QString::fromLatin1(n.name));
        n.control->setAccessibleDescription(QString::fromLatin1(n.description));
    }
    // The shapes show no text of their own, so a reader has only this wording to speak.
    for (Shape* shape : {form.Shape1, form.Shape2, form.Shape3, form.Shape4}) {
        shape->setAccessibleName(QStringLiteral("guide line"));
        shape->setAccessibleDescription(
            QStringLiteral("Links a frame field to the control that fills it"));
    }
}
