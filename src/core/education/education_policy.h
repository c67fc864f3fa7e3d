#pragma once

// How a plan or a service is taught and billed: hours of one lesson day, the
// payment cycle and how early the payment reminder comes. The JSON form is the
// one stored in the `education_policy` columns and carried in sync payloads.

#include "core/support/json.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace kav {

class EducationPolicy {
public:
    // The default rules: 3 hours a day, paid monthly, every 8, warned 2 days before.
    EducationPolicy() = default;
    EducationPolicy(int hoursPerDay, int paymentEvery, int warningBefore, QString paymentCycle);

    int hoursPerDay() const { return m_hoursPerDay; }
    // Education days ("days") or attended hours ("hours") between payments; unused by "monthly".
    int paymentEvery() const { return m_paymentEvery; }
    // Lead of the reminder, in education days ("monthly", "days") or attended hours ("hours").
    int warningBefore() const { return m_warningBefore; }
    // "monthly", "days" or "hours".
    const QString &paymentCycle() const { return m_paymentCycle; }

    // Throws ArgumentError unless every field lies in its range.
    void validate() const;

    // {"version":1,"hours_per_day":..,"payment_cycle":..,"payment_every":..,"warning_before":..}
    Json toJson() const;
    // Compact JSON text of toJson().
    QString encode() const;
    // Throws ArgumentError for an unknown version or key count, FormatError for a
    // value of the wrong type, then the errors of validate().
    static EducationPolicy fromJson(const Json &json);
    // None or empty text gives the default policy; other text must be a JSON object.
    static EducationPolicy decode(const std::optional<QString> &text);

    // One Turkish sentence describing when payment is collected.
    QString collectionDescription() const;

    friend bool operator==(const EducationPolicy &, const EducationPolicy &) = default;

private:
    int m_hoursPerDay = 3;
    int m_paymentEvery = 8;
    int m_warningBefore = 2;
    QString m_paymentCycle = QStringLiteral("monthly");
};

size_t qHash(const EducationPolicy &policy, size_t seed = 0) noexcept;

} // namespace kav

template <> struct std::hash<kav::EducationPolicy> {
    size_t operator()(const kav::EducationPolicy &policy) const noexcept { return kav::qHash(policy); }
};
