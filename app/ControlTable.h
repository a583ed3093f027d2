#pragma once

#include "FrameTexts.h"
#include "RateText.h"

#include <array>

// The window as stored: its own settings and every control's name, kind, place, size, text,
// tab position and what a screen reader says for it, in creation order. The code that builds
// the window reads only this; nothing of the layout is written anywhere else.
namespace ControlTable {

struct Window {
    const char* name;
    const char* caption;
    int left, top;     // outer top-left corner on the screen
    int width, height; // client area
    const char* font;
    int fontPoints;
};

enum class Kind { Label, Shape, PushButton, EditField, InstructionList, CheckBox, Log, Panel };

struct Control {
    const char* name;
    Kind kind;
    // The control it stands in, or nullptr for the window's client area. A control inside a
    // panel counts its place from the panel's inner area.
    const char* parent;
    int left, top;
    int width, height; // 0 for labels: they take the size of their text
    const char* text;  // the caption or the initial text; nullptr for none
    int tabPosition;   // within the parent; -1 for a control that never takes the focus
    const char* spokenName;
    const char* description;
};

// Pixels of a 96 dots-per-inch screen; Qt scales them on denser screens.
inline constexpr Window window = {
    "Form1", "ZELTOR TAV Controller", 185, 110, 586, 318, "MS Sans Serif", 8,
};

// Creation order is stacking order: the shapes lie beneath the fields, the panel and the list
// that overlap them.
inline constexpr std::array<Control, 21> controls = {{
    {"Label1", Kind::Label, nullptr, 32, 64, 0, 0, "MSB", -1, "most significant byte",
     "The frame reads as one number; this end is sent last"},
    {"Label2", Kind::Label, nullptr, 528, 64, 0, 0, "LSB", -1, "least significant byte",
     "The frame reads as one number; this end is sent first"},
    {"Shape1", Kind::Shape, nullptr, 432, 48, 9, 57, nullptr, -1, "guide line",
     "Links a frame field to the control that fills it"},
    {"Label3", Kind::Label, nullptr, 32, 2, 0, 0, "Baud:", -1, "baud label",
     "Names the baud rate field"},
    {"Shape2", Kind::Shape, nullptr, 304, 48, 9, 57, nullptr, -1, "guide line",
     "Links a frame field to the control that fills it"},
    {"Shape3", Kind::Shape, nullptr, 240, 48, 9, 57, nullptr, -1, "guide line",
     "Links a frame field to the control that fills it"},
    {"Shape4", Kind::Shape, nullptr, 176, 48, 9, 57, nullptr, -1, "guide line",
     "Links a frame field to the control that fills it"},
    {"Button1", Kind::PushButton, nullptr, 136, 0, 75, 25, "Open Port", 0, "Open port",
     "Opens the serial port at the rate in the baud field; asks for the port the first time"},
    {"portnum", Kind::EditField, nullptr, 64, 0, 65, 21, RateText::StartText, 1, "baud rate",
     "Line rate in bits per second; 9600 when the text is not a number"},
    {"BYTE6", Kind::EditField, nullptr, 8, 32, 89, 21, FrameTexts::StartTexts[5], 2, "checksum",
     "Frame byte 6, sent last: the sum of bytes 1 to 5 modulo 256"},
    {"BYTE5", Kind::EditField, nullptr, 104, 32, 89, 21, FrameTexts::StartTexts[4], 3,
     "argument high byte", "Frame byte 5: bits 16 to 23 of the argument"},
    {"BYTE4", Kind::EditField, nullptr, 200, 32, 89, 21, FrameTexts::StartTexts[3], 4,
     "argument middle byte", "Frame byte 4: bits 8 to 15 of the argument"},
    {"BYTE3", Kind::EditField, nullptr, 296, 32, 89, 21, FrameTexts::StartTexts[2], 5,
     "argument low byte", "Frame byte 3: bits 0 to 7 of the argument"},
    {"BYTE2", Kind::EditField, nullptr, 392, 32, 89, 21, FrameTexts::StartTexts[1], 6,
     "instruction byte", "Frame byte 2: the instruction code, plus 128 to write"},
    {"BYTE1", Kind::EditField, nullptr, 488, 32, 89, 21, FrameTexts::StartTexts[0], 7, "start byte",
     "Frame byte 1, sent first"},
    // Its entries are the instruction table's texts.
    {"ListBox1", Kind::InstructionList, nullptr, 344, 104, 225, 201, nullptr, 8, "instruction list",
     "Choosing an instruction sets the instruction byte"},
    {"Button2", Kind::PushButton, nullptr, 8, 104, 97, 41, "Send message", 9, "Send message",
     "Sends the six frame bytes and logs them"},
    {"writeINST", Kind::CheckBox, nullptr, 344, 80, 81, 17, "Write INST", 10, "write flag",
     "Ticked: the instruction writes to the controller (adds 128)"},
    {"Log", Kind::Log, nullptr, 8, 152, 321, 153, nullptr, 11, "exchange log",
     "Frames sent and bytes received, oldest first"},
    {"Panel1", Kind::Panel, nullptr, 160, 88, 169, 49, nullptr, 12, "argument panel",
     "Holds the argument field"},
    {"numinput", Kind::EditField, "Panel1", 16, 8, 137, 21, "", 0, "argument",
     "A whole number, decimal or hexadecimal, split into bytes 3 to 5"},
}};

} // namespace ControlTable
