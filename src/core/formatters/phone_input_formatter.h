#pragma once

// Phone number fields: digits shown in groups of 3, 3 and 4, Turkish trunk and
// country prefixes dropped while typing or pasting, and the caret kept after the
// same digit. A line edit calls the formatter with its value before and after
// each change.

#include "core/formatters/text_edit_value.h"

#include <QString>

#include <functional>

namespace kav {

// "5001234567" gives "500 123 4567"; digits after the tenth form one more group.
QString groupedPhoneDigits(const QString &digits);

class NationalPhoneInputFormatter {
public:
    // countryCode is read at every edit (the country field may change); only its
    // digits count.
    explicit NationalPhoneInputFormatter(std::function<QString()> countryCode);

    TextEditValue formatEditUpdate(const TextEditValue &oldValue, const TextEditValue &newValue) const;

private:
    std::function<QString()> m_countryCode;
};

} // namespace kav
