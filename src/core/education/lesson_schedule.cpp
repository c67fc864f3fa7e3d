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

constexpr qsizetype kMaxSlots = 7440;
constexpr qsizetype kMaxPreviousDates = 100;

[[noreturn]] void throwSlotType(const char *key, const char *expected)
{
    throw FormatError(
        QStringLiteral("Ders kaydında \"%1\" %2 değil.").arg(QLatin1String(key), QLatin1String(expected)));
}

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
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!isAsciiDigit(text.at(i).unicode()))
            return false;
    }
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
    if (saved.cancelled() && !slot.cancelled())
        return false;
    const QStringList &now = slot.previousDates();
    const QStringList &before = saved.previousDates();
    if (slot.date() != saved.date()) {
        if (now.size() != before.size() + 1 || now.last() != saved.date())
            return false;
    } else if (now.size() != before.size()) {
        return false;
    }
    return std::equal(before.begin(), before.end(), now.begin());
}

} // namespace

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

LessonSlot LessonSlot::fromJson(const Json &json)
{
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
    return QString::fromStdString(lessonScheduleToJson(schedule).dump(-1, ' ', false, Json::error_handler_t::replace));
}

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
    if (!text || text->isEmpty())
        return {};
    Json json;
    try {
        json = Json::parse(text->toStdString());
    } catch (const Json::exception &e) {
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
    return lessonScheduleFromJson(json);
}

void validateLessonSchedule(const QList<LessonSlot> &schedule, const QList<int> &monthlyDays,
                            const QList<LessonSlot> &previous)
{
    if (schedule.size() > kMaxSlots)
        refuse(QStringLiteral("Ders takvimi çok büyük."));

    QHash<QString, const LessonSlot *> savedById;
    for (const LessonSlot &saved : previous) {
        if (!savedById.contains(saved.id()))
            savedById.insert(saved.id(), &saved);
    }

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
        if (!slot.cancelled()) {
            if (slot.month() < 1 || slot.month() > monthCount || liveDates.contains(slot.date()))
                refuse(QStringLiteral("Aynı eğitimde bir güne yalnız bir ders planlayın."));
            liveDates.insert(slot.date());
        }
        if (const LessonSlot *saved = savedById.value(slot.id()); saved && !keepsHistory(slot, *saved))
            refuse(QStringLiteral("Ders geçmişi değiştirilemez; telafi için tarihi taşıyın."));
    }

    for (const LessonSlot &saved : previous) {
        if (!ids.contains(saved.id()))
            refuse(QStringLiteral("Kayıtlı ders geçmişi silinemez."));
    }

    QList<qsizetype> planned(monthCount, 0);
    for (const LessonSlot &slot : schedule) {
        if (!slot.cancelled())
            ++planned[slot.month() - 1];
    }
    for (qsizetype m = 0; m < monthCount; ++m) {
        if (planned[m] > monthlyDays[m])
            refuse(QString::number(m + 1) + QStringLiteral(". ay için planlanan tarih sayısı ders gününü aşıyor."));
    }
}

std::optional<QList<int>> lessonMonthHours(const QList<AttendedHours> &attended, const QList<int> &monthlyDays,
                                           int hoursPerDay, const QList<LessonSlot> &schedule)
{
    const qsizetype monthCount = monthlyDays.size();
    bool anyLive = false;
    QHash<QString, qsizetype> monthOfDate;
    for (const LessonSlot &slot : schedule) {
        if (slot.cancelled())
            continue;
        anyLive = true;
        if (slot.month() >= 1 && slot.month() <= monthCount)
            monthOfDate.insert(slot.date(), slot.month() - 1);
    }
    return attendedMonthHours(attended, monthlyDays, hoursPerDay, anyLive,
                              [&monthOfDate](const QString &date) { return monthOfDate.value(date, -1); });
}

QList<int> spreadMonthHours(const QList<qint64> &hours, qint64 unplanned, const QList<int> &monthlyDays,
                            int hoursPerDay)
{
    const qsizetype monthCount = monthlyDays.size();
    QList<int> result;
    result.reserve(monthCount);
    for (qsizetype j = 0; j < monthCount; ++j) {
        // A stored day count below 0 must not turn the cap upside down.
        const qint64 cap = std::max<qint64>(qint64(hoursPerDay) * monthlyDays[j], 0);
        qint64 month = std::clamp<qint64>(hours[j], 0, cap);
        const qint64 moved = std::max<qint64>(std::min(cap - month, unplanned), 0);
        month += moved;
        unplanned -= moved;
        result.append(int(month));
    }
    return result;
}

int attendedLessonDays(const QList<AttendedHours> &attended)
{
    QSet<QString> days;
    for (const AttendedHours &entry : attended)
        if (entry.hours > 0)
            days.insert(entry.date);
    return int(days.size());
}

} // namespace kav
