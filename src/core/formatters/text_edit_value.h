#pragma once

// The state of a text field around one edit, for the input formatters: the text,
// the selection (base and extent, equal for a caret) and the range an input method
// is still composing. Offsets are UTF-16 positions, as QString and Qt's line
// edits count them; -1 marks an absent selection or composing range.

#include <QString>

namespace kav {

struct TextEditValue {
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    int composingStart = -1;
    int composingEnd = -1;

    // Text with a caret and nothing composing.
    static TextEditValue withCaret(QString text, int caret)
    {
        return TextEditValue{std::move(text), caret, caret, -1, -1};
    }

    bool isComposing() const { return composingStart >= 0 && composingEnd >= 0 && composingStart != composingEnd; }
    int selectionStart() const { return selectionBase < selectionExtent ? selectionBase : selectionExtent; }
    bool isCaret() const { return selectionBase >= 0 && selectionBase == selectionExtent; }

    friend bool operator==(const TextEditValue &, const TextEditValue &) = default;
};

} // namespace kav
