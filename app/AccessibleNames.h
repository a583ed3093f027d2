#pragma once

class TForm1;

// Gives every control of the window a name and a description that a screen reader speaks,
// without touching any visible text: the frame fields, for one, show only numbers.
void nameControlsForScreenReaders(TForm1& form);
