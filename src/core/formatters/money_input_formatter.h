#pragma once

// Keeps an amount field in the grouped form ("1.234,56") while the user types,
// with the caret on the same digit; edits that give no amount are refused. A line
// edit calls it with its value before and after each change.

#include "core/formatters/text_edit_value.h"

namespace kav {

class TurkishMoneyInputFormatter {
public:
    TextEditValue formatEditUpdate(const TextEditValue &oldValue, const TextEditValue &newValue) const;
};

} // namespace kav
