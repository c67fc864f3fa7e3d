/*
 * Turns one stored text into editable rows and back, and validates what is typed in them.
 * readContactRows() takes the Turkish country code out of a phone number and joinContactRows()
 * puts it back, while the two error functions each look at a single row. A number that starts with
 * "+" carries its own code, so joinContactRows() and contactCodeError() pass over the code field
 * beside it.
 */
#include "core/formatters/contact_text.h"

#include "core/formatters/phone_input_formatter.h"
#include "core/formatters/text_chars.h"

#include <QRegularExpression>
#include <QStringList>

namespace kav {

namespace {

const QString kTurkey = QStringLiteral("90");

} // namespace

std::vector<ContactRow> readContactRows(const QString &value, bool isEmail)
{
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    QStringList pieces;
    for (const QString &piece : value.split(separators)) {
        if (!piece.trimmed().isEmpty())
            pieces.append(piece);
    }
    // A blank text still gives one row, so the field has something to type into.
    if (pieces.isEmpty())
        pieces.append(QString());

    std::vector<ContactRow> rows;
    for (const QString &piece : pieces) {
        QString s = piece.trimmed();
        if (isEmail) {
            rows.push_back({s, kTurkey});
            continue;
        }
        if (!s.startsWith(QLatin1Char('+'))) {
            const QString d = asciiDigits(s);
            // Prefixes written without "+": "0090 532 123 45 67" and "905321234567" both leave
            // "5321234567". The length of 12 keeps a ten-digit number that merely begins with 90
            // whole.
            if (d.startsWith(QLatin1String("0090")))
                s = d.mid(4);
            else if (d.startsWith(kTurkey) && d.size() == 12)
                s = d.mid(2);
        }
        // Stays empty for a "+" number of another country, which keeps its code in the number
        // itself.
        QString code;
        if (s.startsWith(QLatin1String("+90"))) {
            s = s.mid(3);
            code = kTurkey;
        } else if (!s.startsWith(QLatin1Char('+'))) {
            code = kTurkey;
        }
        if (code == kTurkey) {
            const QString d = asciiDigits(s);
            // Longer numbers are not regrouped: "0532 123 45 67" has eleven digits and stays as
            // stored until joinContactRows() drops its 0.
            if (d.size() <= 10)
                s = groupedPhoneDigits(d);
        }
        rows.push_back({s, code});
    }
    return rows;
}

QString joinContactRows(const std::vector<ContactRow> &rows, bool isEmail)
{
    QStringList entries;
    for (const ContactRow &row : rows) {
        const QString t = row.number.trimmed();
        if (t.isEmpty())
            continue;
        if (isEmail) {
            entries.append(t);
        } else if (t.startsWith(QLatin1Char('+'))) {
            entries.append(QLatin1Char('+') + asciiDigits(t));
        } else {
            QString d = asciiDigits(t);
            // The 0 of domestic dialling has no place after a country code: "0532 123 45 67" with
            // code 90 becomes "+905321234567".
            if (d.startsWith(QLatin1Char('0')))
                d.remove(0, 1);
            entries.append(QLatin1Char('+') + asciiDigits(row.code) + d);
        }
    }
    return entries.join(QLatin1Char(','));
}

bool contactStartsAsNone(const QString &value, bool allowNone, bool isEditing, bool required, bool isPrimary)
{
    if (!value.isEmpty() || !allowNone)
        return false;
    // An empty value in an existing record counts as none even for a required or primary field, so
    // this test comes before those two.
    if (isEditing)
        return true;
    if (required)
        return false;
    return !isPrimary;
}

std::optional<QString> contactNumberError(const QString &number, const QString &code, bool isEmail, bool required,
                                          bool firstRow)
{
    const QString v = number.trimmed();
    if (v.isEmpty()) {
        if (required && firstRow)
            return QStringLiteral("Bu alan zorunludur.");
        return std::nullopt;
    }
    if (isEmail) {
        static const QRegularExpression email(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
        if (!email.match(v).hasMatch())
            return QStringLiteral("Geçerli e-posta girin.");
        return std::nullopt;
    }
    QString d = asciiDigits(v);
    if (!v.startsWith(QLatin1Char('+'))) {
        if (d.startsWith(QLatin1Char('0')))
            d.remove(0, 1);
        // From here d is the full number with its code, so ten local digits after 90 make the 12
        // tested below.
        d.prepend(code);
    }
    if (code == kTurkey && d.size() != 12)
        return QStringLiteral("Telefon 10 rakam olmalıdır.");
    static const QRegularExpression phone(QStringLiteral("^\\+?[0-9\\s().-]+$"));
    // Matched on the text as typed, since d holds digits only and would hide a stray letter.
    if (!phone.match(v).hasMatch())
        return QStringLiteral("Geçerli telefon girin.");
    // The limits count the country code as well, which d has in front by now.
    if (d.size() < 7 || d.size() > 15)
        return QStringLiteral("Geçerli telefon girin.");
    return std::nullopt;
}

std::optional<QString> contactCodeError(const QString &code, const QString &number)
{
    if (number.startsWith(QLatin1Char('+')))
        return std::nullopt;
    static const QRegularExpression valid(QStringLiteral("^[1-9]\\d{0,2}$"));
    if (!valid.match(code.trimmed()).hasMatch())
        return QStringLiteral("Kod");
    return std::nullopt;
}

} // namespace kav
