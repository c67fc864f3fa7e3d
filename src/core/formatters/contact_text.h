#pragma once

// The telephone and e-mail fields of students and guardians keep one text: the entries
// joined by "," (";" is accepted when reading). These are the rules by which a contact
// field splits such a text into rows, writes the rows back and checks each row.

#include <QString>

#include <optional>
#include <vector>

namespace kav {

// One row of a contact field: the number (or address) as shown, and the country code
// digits without "+" (always "90" in e-mail mode, where it is not shown).
struct ContactRow {
    QString number;
    QString code;
    friend bool operator==(const ContactRow &, const ContactRow &) = default;
};

// The rows of a stored text; at least one (empty) row.
std::vector<ContactRow> readContactRows(const QString &value, bool isEmail);
// The stored text of the rows: the non-empty ones joined by ",", phones as "+" and digits.
QString joinContactRows(const std::vector<ContactRow> &rows, bool isEmail);
// Whether a field starts with "Yok" ticked for this stored value. Never without the "Yok"
// box: rows hidden behind a box that is not there could not be filled in.
bool contactStartsAsNone(const QString &value, bool allowNone, bool isEditing, bool required, bool isPrimary);
// The error of a number (or address) field, or none.
std::optional<QString> contactNumberError(const QString &number, const QString &code, bool isEmail, bool required,
                                          bool firstRow);
// The error of a country-code field ("Kod"), or none.
std::optional<QString> contactCodeError(const QString &code, const QString &number);

} // namespace kav
