/*
 * Holds the rules for lesson hours and payment warnings and converts them to and from versioned
 * JSON text. Reading goes from decode() through fromJson() to validate(), so a policy read from
 * text has passed the range checks; the constructor itself checks nothing. Writing goes from
 * toJson() to encode(). The cycle is kept as text and decides which limits and which wording
 * apply.
 */
#include "core/education/education_policy.h"

#include "core/support/errors.h"

#include <limits>

namespace kav {

namespace {

const QString kMonthly = QStringLiteral("monthly");
const QString kDays = QStringLiteral("days");
const QString kHours = QStringLiteral("hours");

[[noreturn]] void throwInvalidPolicy()
{
    throw ArgumentError(QStringLiteral("Ders süresi veya ödeme uyarısı geçersiz."));
}

// A stored integer outside int can never be valid, so it fails like any other
// out-of-range value instead of wrapping into range.
int policyInteger(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer())
        throw FormatError(QStringLiteral("Eğitim kuralında \"%1\" tamsayı değil.").arg(QLatin1String(key)));
    // Unsigned values need their own branch: read as signed, 18446744073709551615 would turn into
    // -1 and pass the int range check.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<int>::max()))
            throwInvalidPolicy();
        return int(value);
    }
    const auto value = it->get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throwInvalidPolicy();
    return int(value);
}

} // namespace

EducationPolicy::EducationPolicy(int hoursPerDay, int paymentEvery, int warningBefore, QString paymentCycle)
    : m_hoursPerDay(hoursPerDay)
    , m_paymentEvery(paymentEvery)
    , m_warningBefore(warningBefore)
    , m_paymentCycle(std::move(paymentCycle))
{}

void EducationPolicy::validate() const
{
    const bool monthly = m_paymentCycle == kMonthly;
    if (m_hoursPerDay < 1 || m_hoursPerDay > 24)
        throwInvalidPolicy();
    // An unknown cycle has to fail here, because collectionDescription() words anything other than
    // monthly and days as hours.
    if (!monthly && m_paymentCycle != kDays && m_paymentCycle != kHours)
        throwInvalidPolicy();
    if (m_paymentEvery < 1 || m_paymentEvery > 7440)
        throwInvalidPolicy();
    if (m_warningBefore < 0 || m_warningBefore > 7440)
        throwInvalidPolicy();
    // The warning must fall inside the interval: with a payment every 20, a warning of 19 passes
    // and 20 fails. Monthly policies are exempt and have the limit of 31 instead, even when
    // payment_every is 1.
    if (!monthly && m_warningBefore >= m_paymentEvery)
        throwInvalidPolicy();
    if (monthly && m_warningBefore > 31)
        throwInvalidPolicy();
}

Json EducationPolicy::toJson() const
{
    // fromJson() accepts exactly these five keys, so adding or renaming one here means changing
    // its size check and version too.
    Json json = Json::object();
    json["version"] = 1;
    json["hours_per_day"] = m_hoursPerDay;
    json["payment_cycle"] = m_paymentCycle.toStdString();
    json["payment_every"] = m_paymentEvery;
    json["warning_before"] = m_warningBefore;
    return json;
}

QString EducationPolicy::encode() const
{
    // Compact, single-line output with non-ASCII characters kept as they are; invalid UTF-8 is
    // replaced instead of making dump() throw.
    return QString::fromStdString(toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
}

EducationPolicy EducationPolicy::fromJson(const Json &json)
{
    if (!json.is_object())
        throw FormatError(QStringLiteral("Eğitim kuralı bir JSON nesnesi değil."));
    const auto version = json.find("version");
    const bool versionOne =
        version != json.end() && version->is_number_integer() &&
        (version->is_number_unsigned() ? version->get<std::uint64_t>() == 1 : version->get<std::int64_t>() == 1);
    // Five entries, together with the lookups of version and the four fields, leave no room for an
    // unknown key. A version written as 1.0 is a float and is refused.
    if (json.size() != 5 || !versionOne)
        throw ArgumentError(QStringLiteral("Desteklenmeyen veya eksik eğitim kuralı."));
    const int hoursPerDay = policyInteger(json, "hours_per_day");
    const int paymentEvery = policyInteger(json, "payment_every");
    const int warningBefore = policyInteger(json, "warning_before");
    const auto cycle = json.find("payment_cycle");
    if (cycle == json.end() || !cycle->is_string())
        throw FormatError(QStringLiteral("Eğitim kuralında \"payment_cycle\" metin değil."));
    EducationPolicy policy(hoursPerDay, paymentEvery, warningBefore, QString::fromStdString(cycle->get<std::string>()));
    policy.validate();
    return policy;
}

EducationPolicy EducationPolicy::decode(const std::optional<QString> &text)
{
    // No text means the default policy, but text that is present and malformed throws instead of
    // falling back to it.
    if (!text || text->isEmpty())
        return EducationPolicy();
    Json json;
    try {
        json = Json::parse(text->toStdString());
    } catch (const Json::exception &e) {
        throw FormatError(QString::fromUtf8(e.what()));
    }
    return fromJson(json);
}

QString EducationPolicy::collectionDescription() const
{
    if (m_paymentCycle == kMonthly)
        return QStringLiteral("Her eğitim ayının sonunda; %1 eğitim günü önce uyarı").arg(m_warningBefore);
    // For days, 20 and 3 this gives "Her 20 eğitim günü sonunda; 3 gün önce uyarı".
    const bool days = m_paymentCycle == kDays;
    return QStringLiteral("Her %1 %2 sonunda; %3 %4 önce uyarı")
        .arg(m_paymentEvery)
        .arg(days ? QStringLiteral("eğitim günü") : QStringLiteral("katılım saati"))
        .arg(m_warningBefore)
        .arg(days ? QStringLiteral("gün") : QStringLiteral("saat"));
}

size_t qHash(const EducationPolicy &policy, size_t seed) noexcept
{
    // Policies that compare equal must hash equal, so a field that equality ignores must not be
    // added here.
    return qHashMulti(seed, policy.hoursPerDay(), policy.paymentCycle(), policy.paymentEvery(), policy.warningBefore());
}

} // namespace kav
