#pragma once

#include "core/auth/auth_user.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/user_tables.h"
#include "core/database/store/drafts.h"
#include "features/students/enrollment_editor_controller.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kav {

class FormFieldRow;
class FormTextField;
class Navigator;
class ProviderScope;
class ReferencePicker;
class SearchableDropdown;

// The one place where a student's education plan is entered or changed. It never writes:
// it validates its form and hands back an EnrollmentDraft. Shown three ways: a dialog for
// one plan (editEnrollmentDraft), a dialog that stages several new plans
// (addEnrollmentDrafts), or inline in the student dialog (with `onCommit`).
class EnrollmentDraftEditor : public QWidget {
    Q_OBJECT
public:
    struct Params {
        // The live services and active users come from its streams.
        ProviderScope *scope = nullptr;
        // Inline mode: the link through which the student dialog reads the form.
        EnrollmentEditorController *controller = nullptr;
        // Subtitle of the plan section ("2. eğitim").
        std::optional<QString> title;
        // Inline mode when given: each committed plan goes here.
        std::function<void(const EnrollmentDraft &)> onCommit;
        bool listMode = false;
        // Plan start of a new plan until the user picks one.
        QDateTime defaultStart;
        // The plan being changed; none for a new plan.
        std::optional<EnrollmentDraft> draft;
        // The signed-in user cached at sign-in, whose name fills "Tahsil Eden" of a new plan.
        std::function<QCoro::Task<std::optional<AuthUser>>()> readCachedUser;
    };

    enum class Mode { Single, List, Inline };

    explicit EnrollmentDraftEditor(Params params, QWidget *parent = nullptr);
    ~EnrollmentDraftEditor() override;

    Mode mode() const;
    // A plan with an id is saved; it keeps its type and its rules.
    bool isSaved() const { return m_params.draft && m_params.draft->id.has_value(); }

    // Validates the form and the lesson calendar and gives the plan, or none: the first
    // invalid field is scrolled into view, a calendar rule shows in a snack bar.
    QCoro::Task<std::optional<EnrollmentDraft>> _readDraft();
    // Back to a new plan's defaults; the receiver and the staged plans stay.
    void _resetDraft();
    // The save button of each mode; `onClose` closes a dialog with its result.
    QCoro::Task<> _save();
    QCoro::Task<> _addPlan();
    void _editPlan(int index);
    void _removePlan(int index);
    bool hasInput() const;
    // The parent's new default start: followed while the user has not picked one.
    void setDefaultStart(const QDateTime &start);
    // Dialog modes: called with the result when the editor asks to close.
    std::function<void(const std::optional<EnrollmentDraft> &, const std::optional<QList<EnrollmentDraft>> &)> onClose;

    // ---- state, for the screens around it and for tests ----
    const std::optional<QString> &service() const { return m_service; }
    const EducationPolicy &policy() const { return m_policy; }
    bool unlimited() const { return m_unlimited; }
    int months() const { return m_months; }
    const QList<int> &days() const { return m_days; }
    const QList<LessonSlot> &lessonSlots() const { return m_slots; }
    const QDateTime &start() const { return m_start; }
    bool isDirty() const { return m_dirty; }
    const QList<EnrollmentDraft> &staged() const { return m_staged; }
    std::optional<int> editingIndex() const { return m_editingIndex; }
    // The hint lines and the summary tiles (caption, value) as shown now.
    QStringList hintLines() const;
    QList<QPair<QString, QString>> summaryTiles() const;

    ReferencePicker *servicePicker() const { return m_servicePicker; }
    QPushButton *startButton() const { return m_startButton; }
    FormTextField *monthsField() const { return m_monthsField; }
    QList<FormTextField *> dayFields() const { return m_dayFields; }
    FormTextField *priceField() const { return m_priceField; }
    FormTextField *depositField() const { return m_depositField; }
    FormTextField *receiptField() const { return m_receiptField; }
    SearchableDropdown *receiverField() const { return m_receiverField; }
    QComboBox *methodBox() const { return m_methodBox; }
    QComboBox *statusBox() const { return m_statusBox; }
    QCheckBox *unlimitedToggle() const { return m_unlimitedToggle; }
    QPushButton *saveButton() const { return m_saveButton; }

Q_SIGNALS:
    // The staged list or the plan being changed in it moved.
    void stagedChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadFrom(const std::optional<EnrollmentDraft> &draft);
    void _rebuildForm();
    QWidget *_planSection(QWidget *parent);
    QWidget *_priceSection(QWidget *parent);
    QWidget *_listHeader();
    void _refreshListHeader();
    void _refresh();
    void _refreshHint();
    void _rebuildScheduleRow();
    void _onMonthsEdited(const QString &text);
    void _onServiceChanged(const std::optional<QString> &id);
    void _setUnlimited(bool unlimited);
    QCoro::Task<> _pickStart();
    void _selectZeroMoney(FormTextField *field);
    void _revealInvalid(QWidget *field);
    QString serviceName(const std::optional<QString> &id) const;
    std::vector<db::Service> services() const;
    void _servicesChanged();
    void _usersChanged();

    Params m_params;

    std::optional<QString> m_service;
    EducationPolicy m_policy;
    bool m_unlimited = false;
    int m_months = 1;
    QList<int> m_days;
    QList<LessonSlot> m_slots;
    QDateTime m_start;
    QString m_status;
    QString m_method;
    QString m_priceText;
    QString m_depositText;
    QString m_receiptText;
    QString m_receiverText;
    QString m_serviceQuery;
    bool m_dirty = false;
    bool m_startPicked = false;
    QList<EnrollmentDraft> m_staged;
    std::optional<int> m_editingIndex;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_form = nullptr;
    // The arrow-key navigation around the current form.
    QWidget *m_formWrapper = nullptr;
    // Set while the picker is given the stream's list, whose text change is not typing.
    bool m_updatingPicker = false;
    QPushButton *m_saveButton = nullptr;
    QPointer<QWidget> m_scheduleHost;
    FormFieldRow *m_scheduleRow = nullptr;
    QLabel *m_hint = nullptr;
    QWidget *m_summary = nullptr;
    QList<QPair<QString, QString>> m_tiles;
    bool m_tilesInRow = true;
    ReferencePicker *m_servicePicker = nullptr;
    QPushButton *m_startButton = nullptr;
    FormTextField *m_monthsField = nullptr;
    QList<FormTextField *> m_dayFields;
    FormTextField *m_priceField = nullptr;
    FormTextField *m_depositField = nullptr;
    FormTextField *m_receiptField = nullptr;
    SearchableDropdown *m_receiverField = nullptr;
    QComboBox *m_methodBox = nullptr;
    QComboBox *m_statusBox = nullptr;
    QCheckBox *m_unlimitedToggle = nullptr;
};

// Opens the editor for one plan as a dialog; the plan, or none when closed.
QCoro::Task<std::optional<EnrollmentDraft>> editEnrollmentDraft(Navigator &navigator, ProviderScope &scope,
                                                                std::optional<EnrollmentDraft> draft,
                                                                QDateTime defaultStart);
// Opens the editor that stages new plans as a dialog; the plans, or none when closed.
QCoro::Task<std::optional<QList<EnrollmentDraft>>> addEnrollmentDrafts(Navigator &navigator, ProviderScope &scope,
                                                                       QDateTime defaultStart);

} // namespace kav
