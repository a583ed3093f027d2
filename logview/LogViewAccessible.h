#pragma once

// Makes the exchange log readable by screen readers: a read-only, multi-line text with its
// caret, selection and lines. Safe to call more than once.
void installLogViewAccessibility();
