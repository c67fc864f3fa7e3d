#pragma once

#include "core/education/education_policy.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;

namespace kav {

class FormTextField;
class FormValidator;

// Edits the rules of an education policy inside a caller's form: hours of one lesson
// day, when a firm payment is asked for, and how early the warning comes. Every change
// that gives a complete, valid policy is reported; an invalid one reports nothing, so
// the caller keeps the last valid policy. The fields read `policy` once, when built.
class EducationPolicyFields : public QWidget {
    Q_OBJECT
public:
    EducationPolicyFields(const EducationPolicy &policy, std::function<void(const EducationPolicy &)> onChanged,
                          QWidget *parent = nullptr);

    // Shows each field's error (or clears it); true when all pass.
    bool validate();
    // Adds the three text fields to the caller's form validation.
    void addTo(FormValidator &form);

    FormTextField *hoursField() const { return m_hours; }
    QComboBox *cycleField() const { return m_cycleBox; }
    FormTextField *everyField() const { return m_every; }
    FormTextField *warningField() const { return m_warning; }
    const QString &cycle() const { return m_cycle; }

    // The errors of the fields for given texts and cycle (the interval text counts
    // even while hidden, as a missing one).
    static std::optional<QString> hoursError(const QString &text);
    static std::optional<QString> everyError(const QString &text);
    static std::optional<QString> warningError(const QString &text, const QString &everyText, const QString &cycle);

private:
    void _emit();
    void _setCycle(const QString &cycle);
    void refreshLabels();

    std::function<void(const EducationPolicy &)> m_onChanged;
    QString m_cycle;
    FormTextField *m_hours;
    QComboBox *m_cycleBox;
    FormTextField *m_every;
    FormTextField *m_warning;
    QLabel *m_warningHelp;
};

} // namespace kav
