/*
 * Converts lesson slots to and from JSON, checks a changed calendar against the saved one and
 * gives attended hours to education months. For live lessons, liveLessonDatesUtf8 tries a byte
 * scan, then an event reader, then the full parse into slots; the first two give up on text they
 * do not take, so the last settles the result or the error. Parsing checks JSON types only, while
 * ranges, unique ids and history are left to validateLessonSchedule. The month functions work on
 * live lessons alone and match them to attendance by the date text.
 */
#include "core/education/lesson_schedule.h"
#include "core/education/month_hours.h"

#include "core/formatters/text_chars.h"
#include "core/support/errors.h"

#include <QDate>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace kav {

namespace {

// Both limits are enforced by validateLessonSchedule alone; parsing accepts longer lists.
constexpr qsizetype kMaxSlots = 7440;
constexpr qsizetype kMaxPreviousDates = 100;

[[noreturn]] void throwSlotType(const char *key, const char *expected)
{
    throw FormatError(
        QStringLiteral("Ders kaydında \"%1\" %2 değil.").arg(QLatin1String(key), QLatin1String(expected)));
}

// A missing key, a null and a value of another type all end in the same FormatError.
QString requiredText(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throwSlotType(key, "metin");
    return QString::fromStdString(it->get<std::string>());
}

int requiredInt(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer())
        throwSlotType(key, "tamsayı");
    // The library keeps non-negative parsed integers as unsigned, so the two kinds are compared in
    // their own type. Read as signed, 18446744073709551615 would wrap to -1 and pass the range
    // test.
    const bool fits = it->is_number_unsigned()
                          ? it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max())
                          : it->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                it->get<std::int64_t>() <= std::numeric_limits<int>::max();
    if (!fits)
        throwSlotType(key, "geçerli bir tamsayı");
    return int(it->get<std::int64_t>());
}

// Only a real calendar date written as yyyy-MM-dd of a year 2020..2100 passes.
bool isValidLessonDate(const QString &text)
{
    if (text.size() != 10 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return false;
    // Digits are checked one by one because toInt also takes a sign: the "+1" in "2024-+1-05"
    // would otherwise read as month 1.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!isAsciiDigit(text.at(i).unicode()))
            return false;
    }
    // QDate knows the month lengths, so 2023-02-29 comes out invalid while 2024-02-29 passes.
    const QDate date(text.left(4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
    return date.isValid() && date.year() >= 2020 && date.year() <= 2100;
}

bool isValidStartTime(const QString &text)
{
    if (text.size() != 5 || text.at(2) != QLatin1Char(':'))
        return false;
    for (int i : {0, 1, 3, 4}) {
        if (!isAsciiDigit(text.at(i).unicode()))
            return false;
    }
    const int hour = text.left(2).toInt();
    const int minute = text.mid(3, 2).toInt();
    // Only upper bounds are needed, since four plain digits cannot make a negative number: 23:59
    // passes, 24:00 does not.
    return hour <= 23 && minute <= 59;
}

[[noreturn]] void refuse(const QString &message)
{
    throw ArgumentError(message);
}

// A saved lesson may only be moved (its left date appended to the history) or
// cancelled; everything else about it is history.
bool keepsHistory(const LessonSlot &slot, const LessonSlot &saved)
{
    if (slot.originalDate() != saved.originalDate() || slot.month() != saved.month())
        return false;
    // Cancelling is one-way: a saved cancelled lesson cannot become live again.
    if (saved.cancelled() && !slot.cancelled())
        return false;
    const QStringList &now = slot.previousDates();
    const QStringList &before = saved.previousDates();
    // One save may add exactly one history entry, the saved date. A lesson saved on 2024-03-04 and
    // moved to 2024-03-06 must bring its old history plus "2024-03-04"; with an unchanged date the
    // history must keep its length. The start time is not compared, so it may change.
    if (slot.date() != saved.date()) {
        // The size test comes first and guarantees at least one entry, which last() needs.
        if (now.size() != before.size() + 1 || now.last() != saved.date())
            return false;
    } else if (now.size() != before.size()) {
        return false;
    }
    // The checks above leave the new history at least as long as the saved one, so this
    // comparison, bounded by the saved list, cannot run past its end. It refuses edited or
    // reordered older entries.
    return std::equal(before.begin(), before.end(), now.begin());
}

} // namespace

// Checks nothing: a slot can hold any text or month until validateLessonSchedule looks at it.
LessonSlot::LessonSlot(QString id, int month, QString date, QString originalDate, QStringList previousDates,
                       bool cancelled, std::optional<QString> startTime)
    : m_id(std::move(id))
    , m_month(month)
    , m_date(std::move(date))
    , m_originalDate(std::move(originalDate))
    , m_previousDates(std::move(previousDates))
    , m_cancelled(cancelled)
    , m_startTime(std::move(startTime))
{}

// An empty history is still written as an empty array, so previous_dates is present in each slot.
Json LessonSlot::toJson() const
{
    Json previous = Json::array();
    for (const QString &d : m_previousDates)
        previous.push_back(d.toStdString());
    Json json = Json::object();
    json["id"] = m_id.toStdString();
    json["month"] = m_month;
    json["date"] = m_date.toStdString();
    json["original_date"] = m_originalDate.toStdString();
    json["previous_dates"] = std::move(previous);
    json["cancelled"] = m_cancelled;
    json["start_time"] = jsonOrNull(m_startTime);
    return json;
}

// The first four keys are required. The other three may be missing or null and then mean no
// earlier dates, not cancelled and no start time. Unknown keys are ignored, and neither date
// format nor month range is checked here. LiveLessonReader and LiveLessonScan repeat these rules,
// so a change here must be made there too.
LessonSlot LessonSlot::fromJson(const Json &json)
{
    // Looking up a key in a non-object finds nothing, so without this test the error would blame a
    // missing "id".
    if (!json.is_object())
        throw FormatError(QStringLiteral("Ders kaydı bir JSON nesnesi değil."));
    QString id = requiredText(json, "id");
    const int month = requiredInt(json, "month");
    QString date = requiredText(json, "date");
    QString originalDate = requiredText(json, "original_date");

    QStringList previousDates;
    if (const auto it = json.find("previous_dates"); it != json.end() && !it->is_null()) {
        if (!it->is_array())
            throwSlotType("previous_dates", "liste");
        for (const Json &entry : *it) {
            if (!entry.is_string())
                throwSlotType("previous_dates", "metin listesi");
            previousDates.append(QString::fromStdString(entry.get<std::string>()));
        }
    }
    bool cancelled = false;
    if (const auto it = json.find("cancelled"); it != json.end() && !it->is_null()) {
        if (!it->is_boolean())
            throwSlotType("cancelled", "doğru/yanlış");
        cancelled = it->get<bool>();
    }
    std::optional<QString> startTime;
    if (const auto it = json.find("start_time"); it != json.end() && !it->is_null()) {
        if (!it->is_string())
            throwSlotType("start_time", "metin");
        startTime = QString::fromStdString(it->get<std::string>());
    }
    return LessonSlot(std::move(id), month, std::move(date), std::move(originalDate), std::move(previousDates),
                      cancelled, std::move(startTime));
}

Json lessonScheduleToJson(const QList<LessonSlot> &schedule)
{
    Json json = Json::array();
    for (const LessonSlot &slot : schedule)
        json.push_back(slot.toJson());
    return json;
}

QString encodeLessonSchedule(const QList<LessonSlot> &schedule)
{
    // Indent -1 gives one line without spaces, and text beyond ASCII is written as it is. The
    // replace handler puts U+FFFD for bytes that are not UTF-8, where the default would throw.
    return QString::fromStdString(lessonScheduleToJson(schedule).dump(-1, ' ', false, Json::error_handler_t::replace));
}

// One bad element throws for the whole list; no partial calendar is returned.
QList<LessonSlot> lessonScheduleFromJson(const Json &json)
{
    if (!json.is_array())
        throw FormatError(QStringLiteral("Ders takvimi bir JSON listesi değil."));
    QList<LessonSlot> schedule;
    schedule.reserve(qsizetype(json.size()));
    for (const Json &element : json)
        schedule.append(LessonSlot::fromJson(element));
    return schedule;
}

QList<LessonSlot> parseLessonSchedule(const std::optional<QString> &text)
{
    // Text holding only spaces is not empty: it goes to the parser and ends in a FormatError.
    if (!text || text->isEmpty())
        return {};
    Json json;
    try {
        json = Json::parse(text->toStdString());
    } catch (const Json::exception &e) {
        // The library's exception is turned into FormatError, so broken JSON and a wrong slot
        // shape reach the caller as the same type.
        throw FormatError(QString::fromUtf8(e.what()));
    }
    return lessonScheduleFromJson(json);
}

QList<LessonSlot> parseLessonScheduleUtf8(QByteArrayView text)
{
    if (text.isEmpty())
        return {};
    Json json;
    try {
        json = Json::parse(text.begin(), text.end());
    } catch (const Json::exception &) {
        // The text form turns invalid bytes into U+FFFD, which may parse; it also
        // gives the error of that form.
        return parseLessonSchedule(QString::fromUtf8(text));
    }
    // This stands outside the try block, so a slot of the wrong shape is reported at once, without
    // a second parse.
    return lessonScheduleFromJson(json);
}

namespace {

// The keys of a slot that the readers of live lessons look at.
enum class SlotField { id, month, date, originalDate, previousDates, cancelled, startTime, none };

// Compares exact bytes, so "Date" is an unknown key. Both fast readers use this table; a key
// renamed in toJson and fromJson must be renamed here as well, or their results would differ from
// the full parse.
SlotField slotFieldOf(QByteArrayView name)
{
    static const std::pair<QByteArrayView, SlotField> names[] = {
        {"id", SlotField::id},
        {"month", SlotField::month},
        {"date", SlotField::date},
        {"original_date", SlotField::originalDate},
        {"previous_dates", SlotField::previousDates},
        {"cancelled", SlotField::cancelled},
        {"start_time", SlotField::startTime},
    };
    for (const auto &[text, field] : names)
        if (name == text)
            return field;
    return SlotField::none;
}

// Reads a calendar's text as events and keeps the live lessons' dates and months. It
// takes only what `LessonSlot::fromJson` would take (a later duplicate key replacing an
// earlier one, as in the parsed document); anything else stops it, and the caller falls
// back to the whole parse.
class LiveLessonReader {
public:
    using Sax = nlohmann::json_sax<Json>;

    // Complete only when sax_parse returned true; a stopped reading leaves the lessons met so far.
    QList<LiveLessonDate> lessons;

    bool null() { return scalar(Kind::null); }
    bool boolean(bool value)
    {
        m_bool = value;
        return scalar(Kind::boolean);
    }
    bool number_integer(Json::number_integer_t value)
    {
        // The value is recorded whatever key it belongs to, and the fit is kept apart, because
        // only "month" cares: an oversized number under an unknown key must not stop the reading.
        m_int = value;
        m_intFits = value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
        return scalar(Kind::integer);
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        // Capped before the change to signed, so a huge value cannot turn negative; m_intFits
        // still records that it was too large.
        m_int = Json::number_integer_t(std::min<Json::number_unsigned_t>(value, std::numeric_limits<int>::max()));
        m_intFits = value <= Json::number_unsigned_t(std::numeric_limits<int>::max());
        return scalar(Kind::integer);
    }
    // No known key takes a fraction, so this marks a known key invalid and passes under an unknown
    // one. Integers too large for 64 bits also arrive here.
    bool number_float(Json::number_float_t, const Json::string_t &) { return scalar(Kind::other); }
    bool string(Json::string_t &value)
    {
        // Points into the parser's own buffer, which is only good during this call; scalar()
        // copies the text at once when it is a date.
        m_text = &value;
        return scalar(Kind::string);
    }
    bool binary(Json::binary_t &) { return false; }

    bool start_object(std::size_t)
    {
        if (m_skip > 0 || m_depth == Depth::prevDates) {
            openSkipped();
            return true;
        }
        if (m_depth == Depth::list) {
            // A fresh slot for each object, so a key missing here cannot be covered by the value
            // of the lesson before.
            m_slot = Slot();
            m_depth = Depth::slot;
            return true;
        }
        if (m_depth == Depth::slot) {
            // A known key holds no object; an unknown one may hold anything.
            openSkipped();
            return true;
        }
        // Reached for an object at the top level, where only an array is accepted.
        return false;
    }
    bool end_object()
    {
        if (m_skip > 0)
            return closeSkipped();
        // Validity is judged at the closing brace and not at each value, since a later duplicate
        // key may still replace a bad one.
        if (m_depth != Depth::slot || !m_slot.whole())
            return false;
        // Cancelled lessons pass the same check before they are dropped, so a malformed one still
        // sends the text to the full parse.
        if (!m_slot.cancelled)
            lessons.append(LiveLessonDate{std::move(m_slot.date), m_slot.month});
        m_depth = Depth::list;
        return true;
    }
    bool start_array(std::size_t)
    {
        if (m_skip > 0 || m_depth == Depth::prevDates) {
            openSkipped();
            return true;
        }
        if (m_depth == Depth::top) {
            m_depth = Depth::list;
            return true;
        }
        if (m_depth == Depth::slot) {
            if (m_field == Field::previousDates) {
                // Starts as valid, also after a bad earlier duplicate; an entry that is not a
                // string turns it invalid again.
                m_slot.state[int(Field::previousDates)] = State::valid;
                m_depth = Depth::prevDates;
                return true;
            }
            openSkipped();
            return true;
        }
        // An array directly inside the list is no slot, so the reading stops.
        return false;
    }
    bool end_array()
    {
        if (m_skip > 0)
            return closeSkipped();
        if (m_depth == Depth::prevDates) {
            m_depth = Depth::slot;
            return true;
        }
        if (m_depth == Depth::list) {
            m_depth = Depth::done;
            return true;
        }
        return false;
    }
    bool key(Json::string_t &name)
    {
        if (m_skip > 0)
            return true;
        m_field = fieldOf(name);
        return true;
    }
    // Returning false makes sax_parse report failure without throwing; the full parse run by
    // liveLessonDatesUtf8 then raises the error the caller sees.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    // The place in the expected shape: top to list, list to slot, slot to prevDates and back, and
    // done after the closing bracket. Anything nested deeper is counted by m_skip and leaves the
    // depth alone.
    enum class Depth { top, list, slot, prevDates, done };
    enum class Kind { null, boolean, integer, string, other };
    using Field = SlotField;
    // Absent and invalid are kept apart because an optional key may be missing but may not hold a
    // wrong type.
    enum class State { absent, valid, invalid };

    struct Slot {
        // Indexed by SlotField, so the size must match the number of known keys and "none" must
        // stay last; code that writes here rules out "none" first.
        State state[7] = {State::absent, State::absent, State::absent, State::absent,
                          State::absent, State::absent, State::absent};
        QString date;
        int month = 0;
        bool cancelled = false;

        bool whole() const
        {
            for (Field required : {Field::id, Field::month, Field::date, Field::originalDate})
                if (state[int(required)] != State::valid)
                    return false;
            for (Field optional : {Field::previousDates, Field::cancelled, Field::startTime})
                if (state[int(optional)] == State::invalid)
                    return false;
            return true;
        }
    };

    static Field fieldOf(const Json::string_t &name)
    {
        return slotFieldOf(QByteArrayView(name.data(), qsizetype(name.size())));
    }

    // Each simple value ends up here. The order of the tests matters: skipped content first, then
    // history entries, then the slot's own keys, because m_field still names previous_dates while
    // its entries are read.
    bool scalar(Kind kind)
    {
        if (m_skip > 0)
            return true;
        if (m_depth == Depth::prevDates) {
            // Only marks the key and reads on, as a later previous_dates may replace this one.
            if (kind != Kind::string)
                m_slot.state[int(Field::previousDates)] = State::invalid;
            return true;
        }
        // A bare value at the top or directly in the list, as in [1], is no slot.
        if (m_depth != Depth::slot)
            return false;
        if (m_field == Field::none)
            return true;
        bool valid = false;
        switch (m_field) {
        case Field::id:
        case Field::originalDate:
            valid = kind == Kind::string;
            break;
        case Field::date:
            valid = kind == Kind::string;
            if (valid)
                m_slot.date = QString::fromStdString(*m_text);
            break;
        case Field::month:
            valid = kind == Kind::integer && m_intFits;
            if (valid)
                m_slot.month = int(m_int);
            break;
        case Field::previousDates:
            // The array form comes in through start_array, so null is the only simple value
            // allowed.
            valid = kind == Kind::null;
            break;
        case Field::cancelled:
            valid = kind == Kind::null || kind == Kind::boolean;
            // Null resets the flag: true followed by a duplicate null leaves the lesson live, as
            // in fromJson.
            if (valid)
                m_slot.cancelled = kind == Kind::boolean && m_bool;
            break;
        case Field::startTime:
            valid = kind == Kind::null || kind == Kind::string;
            break;
        case Field::none:
            break;
        }
        m_slot.state[int(m_field)] = valid ? State::valid : State::invalid;
        return true;
    }

    // A nested value: its key, if known, holds what it may not; it is read past.
    void openSkipped()
    {
        // Only the outermost bracket marks the key; deeper ones just raise the count.
        if (m_skip == 0 && m_depth == Depth::slot && m_field != Field::none)
            m_slot.state[int(m_field)] = State::invalid;
        if (m_skip == 0 && m_depth == Depth::prevDates)
            m_slot.state[int(Field::previousDates)] = State::invalid;
        ++m_skip;
    }
    bool closeSkipped()
    {
        --m_skip;
        return true;
    }

    Depth m_depth = Depth::top;
    // The key last met in the slot; the value that follows is judged by it.
    Field m_field = Field::none;
    // Open brackets of the value being read past. For [[{}]] under an unknown key it climbs to 3
    // and falls back to 0; while it is above 0, keys and simple values are ignored.
    int m_skip = 0;
    Slot m_slot;
    Json::number_integer_t m_int = 0;
    bool m_intFits = false;
    bool m_bool = false;
    const Json::string_t *m_text = nullptr;
};

// The quickest reading of a calendar's live lessons: calendars as this program writes
// them, scanned byte by byte. A branch's first load reads tens of megabytes of them,
// and the general reader spends most of that time on what such calendars never hold
// (escapes, text other than ASCII, fractions, nested values).
class LiveLessonScan {
public:
    // Keeps pointers into the text, which must outlive the scan.
    explicit LiveLessonScan(QByteArrayView text)
        : m_p(text.data())
        , m_end(text.data() + text.size())
    {}

    // Anything outside the plain form stops the scan: none.
    std::optional<QList<LiveLessonDate>> run()
    {
        QList<LiveLessonDate> lessons;
        if (!eat('['))
            return std::nullopt;
        if (!eat(']')) {
            // A comma must be followed by another slot, so a trailing comma as in [{...},] stops
            // the scan.
            do {
                if (!slot(lessons))
                    return std::nullopt;
            } while (eat(','));
            if (!eat(']'))
                return std::nullopt;
        }
        // Only whitespace may follow the closing bracket.
        space();
        if (m_p != m_end)
            return std::nullopt;
        return lessons;
    }

private:
    // One slot object; a later duplicate key replaces an earlier one, as in the parsed document.
    bool slot(QList<LiveLessonDate> &lessons)
    {
        if (!eat('{'))
            return false;
        // The first four flags record that a required key was read; cancelled holds the value
        // itself, and a missing key leaves it false.
        bool id = false, month = false, date = false, originalDate = false, cancelled = false;
        LiveLessonDate lesson;
        if (!eat('}')) {
            do {
                const auto key = string();
                if (!key || !eat(':'))
                    return false;
                // A value of the wrong type ends the scan at once, even where a later duplicate
                // would replace it; LiveLessonReader settles such text.
                switch (slotFieldOf(*key)) {
                case SlotField::id:
                    id = bool(string());
                    if (!id)
                        return false;
                    break;
                case SlotField::originalDate:
                    originalDate = bool(string());
                    if (!originalDate)
                        return false;
                    break;
                case SlotField::date: {
                    const auto text = string();
                    if (!text)
                        return false;
                    // string() lets only ASCII through, so reading the bytes as Latin-1 gives the
                    // same text as UTF-8.
                    lesson.date = QString::fromLatin1(*text);
                    date = true;
                    break;
                }
                case SlotField::month: {
                    const auto value = integer();
                    if (!value)
                        return false;
                    lesson.month = *value;
                    month = true;
                    break;
                }
                case SlotField::previousDates:
                    if (!word("null") && !strings())
                        return false;
                    break;
                case SlotField::cancelled:
                    if (word("true"))
                        cancelled = true;
                    else if (word("false") || word("null"))
                        cancelled = false;
                    else
                        return false;
                    break;
                case SlotField::startTime:
                    if (!word("null") && !string())
                        return false;
                    break;
                case SlotField::none:
                    // The alternatives can be tried in turn because a failed string(), integer()
                    // or word() moves past whitespace at most. A nested value or a number beyond
                    // int matches none of them.
                    if (!string() && !integer() && !word("true") && !word("false") && !word("null"))
                        return false;
                    break;
                }
            } while (eat(','));
            if (!eat('}'))
                return false;
        }
        // Also catches the empty object, which skips the loop above.
        if (!id || !month || !date || !originalDate)
            return false;
        if (!cancelled)
            lessons.append(std::move(lesson));
        return true;
    }

    void space()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    // Skips whitespace, then consumes the character only if it matches; on a mismatch the position
    // stays at the next character, so callers can probe for optional parts.
    bool eat(char c)
    {
        space();
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    // Does not look at what follows the word: "nullx" matches here and fails at the comma or
    // bracket the caller expects next.
    bool word(QByteArrayView w)
    {
        space();
        // The length test comes first, so the comparison never reaches beyond the end of the text.
        if (m_end - m_p < w.size() || QByteArrayView(m_p, w.size()) != w)
            return false;
        m_p += w.size();
        return true;
    }

    // Printable ASCII without escapes; the bytes between the quotes.
    std::optional<QByteArrayView> string()
    {
        if (!eat('"'))
            return std::nullopt;
        const char *start = m_p;
        for (; m_p < m_end; ++m_p) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                const QByteArrayView text(start, m_p - start);
                ++m_p;
                return text;
            }
            // An escape, a control character or a byte outside ASCII would need decoding or a
            // UTF-8 check, which is left to the slower readers.
            if (c < 0x20 || c >= 0x80 || c == '\\')
                break;
        }
        // Back to the opening quote, also when the text ends before a closing one, so the caller
        // can try another kind of value.
        m_p = start - 1;
        return std::nullopt;
    }

    // An array of strings, maybe empty.
    bool strings()
    {
        if (!eat('['))
            return false;
        if (eat(']'))
            return true;
        do {
            if (!string())
                return false;
        } while (eat(','));
        return eat(']');
    }

    // A JSON integer within int; a fraction, an exponent or a larger number stops.
    std::optional<int> integer()
    {
        space();
        const char *start = m_p;
        const bool negative = m_p < m_end && *m_p == '-';
        if (negative)
            ++m_p;
        const char *digits = m_p;
        qint64 value = 0;
        // Reads eleven digits at most: enough to see that a number is too long, and too few to
        // overflow the 64-bit value.
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9' && m_p - digits <= 10)
            value = value * 10 + (*m_p++ - '0');
        const qsizetype count = m_p - digits;
        // JSON allows no leading zero, so "07" is refused and "0" passes; a lone minus has no
        // digits and fails too.
        const bool plain =
            count > 0 && count <= 10 && !(count > 1 && *digits == '0') &&
            (m_p == m_end || (*m_p != '.' && *m_p != 'e' && *m_p != 'E' && !(*m_p >= '0' && *m_p <= '9')));
        if (negative)
            value = -value;
        // Tested after the sign is applied, so -2147483648 passes and 2147483648 does not.
        if (!plain || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
            m_p = start;
            return std::nullopt;
        }
        return int(value);
    }

    const char *m_p;
    const char *m_end;
};

} // namespace

std::optional<QList<LiveLessonDate>> scanLiveLessonDatesUtf8(QByteArrayView text)
{
    return LiveLessonScan(text).run();
}

std::optional<QList<LiveLessonDate>> readLiveLessonDatesUtf8(QByteArrayView text)
{
    // If the scan stops, its partial list is gone and the event reader starts again from the first
    // byte.
    if (auto lessons = scanLiveLessonDatesUtf8(text))
        return lessons;
    LiveLessonReader reader;
    if (!Json::sax_parse(text.begin(), text.end(), &reader))
        return std::nullopt;
    return std::move(reader.lessons);
}

QList<LiveLessonDate> liveLessonDatesUtf8(QByteArrayView text)
{
    // The direct reading gives none for empty text, while here it means a calendar without
    // lessons.
    if (text.isEmpty())
        return {};
    if (auto lessons = readLiveLessonDatesUtf8(text))
        return std::move(*lessons);
    // Not a calendar the reader takes as it stands: the whole parse decides.
    QList<LiveLessonDate> lessons;
    // Applies the same filter as the fast readers, so which of them succeeded does not show in the
    // result.
    for (const LessonSlot &slot : parseLessonScheduleUtf8(text))
        if (!slot.cancelled())
            lessons.append(LiveLessonDate{slot.date(), slot.month()});
    return lessons;
}

// Runs in three steps: each slot by itself and against its saved form, then saved slots that are
// gone, then the number of lessons per month. The last step relies on the month range proved in
// the first. The first broken rule throws, and nothing is changed.
void validateLessonSchedule(const QList<LessonSlot> &schedule, const QList<int> &monthlyDays,
                            const QList<LessonSlot> &previous)
{
    if (schedule.size() > kMaxSlots)
        refuse(QStringLiteral("Ders takvimi çok büyük."));

    // Holds pointers into previous, which stays untouched during the call. If a saved id occurs
    // twice, its first slot is the one compared.
    QHash<QString, const LessonSlot *> savedById;
    for (const LessonSlot &saved : previous) {
        if (!savedById.contains(saved.id()))
            savedById.insert(saved.id(), &saved);
    }

    // With no monthly days this is 0, so no live slot can pass the month test below; cancelled
    // ones still can.
    const qsizetype monthCount = monthlyDays.size();
    QSet<QString> ids;
    QSet<QString> liveDates;
    for (const LessonSlot &slot : schedule) {
        if (slot.startTime() && !isValidStartTime(*slot.startTime()))
            refuse(QStringLiteral("Ders saati SS:dd biçiminde olmalıdır."));
        if (slot.id().isEmpty() || ids.contains(slot.id()))
            refuse(QStringLiteral("Ders kimlikleri benzersiz olmalıdır."));
        ids.insert(slot.id());
        bool datesValid = isValidLessonDate(slot.date()) && isValidLessonDate(slot.originalDate());
        for (const QString &d : slot.previousDates())
            datesValid = datesValid && isValidLessonDate(d);
        if (!datesValid)
            refuse(QStringLiteral("Geçersiz ders tarihi."));
        if (slot.previousDates().size() > kMaxPreviousDates)
            refuse(QStringLiteral("Ders tarih geçmişi sınırı aşıldı."));
        // A cancelled slot takes up no day and its month goes unchecked, so a new lesson may be
        // planned on the date it held.
        if (!slot.cancelled()) {
            if (slot.month() < 1 || slot.month() > monthCount || liveDates.contains(slot.date()))
                refuse(QStringLiteral("Aynı eğitimde bir güne yalnız bir ders planlayın."));
            liveDates.insert(slot.date());
        }
        // An id that was not saved before gives null here, so a new slot is not held to any
        // history.
        if (const LessonSlot *saved = savedById.value(slot.id()); saved && !keepsHistory(slot, *saved))
            refuse(QStringLiteral("Ders geçmişi değiştirilemez; telafi için tarihi taşıyın."));
    }

    // Cancelled slots must stay in the list as well; leaving one out counts as deleting history.
    for (const LessonSlot &saved : previous) {
        if (!ids.contains(saved.id()))
            refuse(QStringLiteral("Kayıtlı ders geçmişi silinemez."));
    }

    QList<qsizetype> planned(monthCount, 0);
    for (const LessonSlot &slot : schedule) {
        // Live months were found to lie within 1..monthCount above, so the index is in range.
        if (!slot.cancelled())
            ++planned[slot.month() - 1];
    }
    for (qsizetype m = 0; m < monthCount; ++m) {
        // Fewer lessons than days is fine, more is not: with monthlyDays {4, 4}, a fifth live
        // lesson in month 1 is refused, and the message counts months from 1.
        if (planned[m] > monthlyDays[m])
            refuse(QString::number(m + 1) + QStringLiteral(". ay için planlanan tarih sayısı ders gününü aşıyor."));
    }
}

std::optional<QList<int>> lessonMonthHours(const QList<AttendedHours> &attended, const QList<int> &monthlyDays,
                                           int hoursPerDay, const QList<LessonSlot> &schedule)
{
    QList<LiveLessonDate> live;
    for (const LessonSlot &slot : schedule)
        if (!slot.cancelled())
            live.append(LiveLessonDate{slot.date(), slot.month()});
    return liveLessonMonthHours(attended, monthlyDays, hoursPerDay, live);
}

std::optional<QList<int>> liveLessonMonthHours(const QList<AttendedHours> &attended, const QList<int> &monthlyDays,
                                               int hoursPerDay, const QList<LiveLessonDate> &liveLessons)
{
    const qsizetype monthCount = monthlyDays.size();
    // Maps a date to its month's index from 0. Lessons with a month outside the plan are left out,
    // so their dates look unplanned; if two lessons share a date, the later one decides.
    QHash<QString, qsizetype> monthOfDate;
    for (const LiveLessonDate &lesson : liveLessons)
        if (lesson.month >= 1 && lesson.month <= monthCount)
            monthOfDate.insert(lesson.date, lesson.month - 1);
    // The flag looks at the whole list, so it is true even if no lesson had a usable month. The
    // lookup answers -1 for a date without a mapped lesson.
    return attendedMonthHours(attended, monthlyDays, hoursPerDay, !liveLessons.isEmpty(),
                              [&monthOfDate](const QString &date) { return monthOfDate.value(date, -1); });
}

// Needs an entry in hours for each month. With 3 hours a day, monthlyDays {4, 4}, hours {9, 15}
// and 5 unplanned, both caps are 12: month 1 takes 3 unplanned hours and reaches 12, month 2 is
// cut to 12 and has no room. The result is {12, 12}; the 2 unplanned hours left and the 3 cut off
// are dropped.
QList<int> spreadMonthHours(const QList<qint64> &hours, qint64 unplanned, const QList<int> &monthlyDays,
                            int hoursPerDay)
{
    const qsizetype monthCount = monthlyDays.size();
    QList<int> result;
    result.reserve(monthCount);
    for (qsizetype j = 0; j < monthCount; ++j) {
        // A stored day count below 0 must not turn the cap upside down.
        const qint64 cap = std::max<qint64>(qint64(hoursPerDay) * monthlyDays[j], 0);
        // clamp requires an upper bound not below the lower one, which the floor of 0 on cap
        // provides.
        qint64 month = std::clamp<qint64>(hours[j], 0, cap);
        // The outer max keeps a negative unplanned value from taking hours away from a month.
        const qint64 moved = std::max<qint64>(std::min(cap - month, unplanned), 0);
        month += moved;
        unplanned -= moved;
        result.append(int(month));
    }
    return result;
}

// Two entries of 2024-03-04 with 2 and 1 hours and one of 2024-03-05 with 0 hours give 1.
int attendedLessonDays(const QList<AttendedHours> &attended)
{
    QSet<QString> days;
    for (const AttendedHours &entry : attended)
        if (entry.hours > 0)
            days.insert(entry.date);
    return int(days.size());
}

} // namespace kav
