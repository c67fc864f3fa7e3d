#pragma once

#include "core/auth/auth_user.h"
#include "core/database/schema/student_tables.h"
#include "core/database/store/drafts.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "features/students/enrollment_editor_controller.h"
#include "features/students/student_photo_import.h"
#include "features/update/busy_button.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace kav {

class Chip;
class ContactFields;
class EnrollmentDraftEditor;
class FormSectionCard;
class FormTextField;
class ProviderScope;
class ReferencePicker;
class StudentGradeField;
class TextController;

// What the student dialog takes from outside; tests replace them.
struct StudentDialogHooks {
    PhotoImportOptions photo;
    // The signed-in user whose name fills a new plan's receiver; empty: the cached one.
    std::function<QCoro::Task<std::optional<AuthUser>>()> readCachedUser;
};

// The add/edit student dialog: a new student with family, photo and first plans, or the
// identity, contact and family data of a stored one. It writes only through the store.
class AddStudentDialog : public QWidget {
    Q_OBJECT
public:
    // The window sizes at which the two panes show side by side.
    static constexpr int wideMinWidth = 1060;
    static constexpr int wideMinHeight = 550;
    // Below this width the dialog drops its icon, subtitle and "Vazgeç".
    static constexpr int roomyMinWidth = 600;
    // With the two panes on, the theme's text in the dialog is drawn at this part of its size.
    static constexpr double twoPaneTextFactor = 0.9;

    struct ParentFields {
        QString relation;
        // "Anne" or "Baba".
        QString word;
        std::optional<QString> guardianId;
        std::optional<QString> professionId;
        QString status = QStringLiteral("active");
        FormTextField *firstName = nullptr;
        FormTextField *lastName = nullptr;
        FormTextField *tc = nullptr;
        TextController *phone = nullptr;
        TextController *email = nullptr;
        TextController *workPhone = nullptr;
        ContactFields *phoneFields = nullptr;
        ContactFields *emailFields = nullptr;
        ContactFields *workPhoneFields = nullptr;
        ReferencePicker *profession = nullptr;
        FormTextField *workAddress = nullptr;
        QButtonGroup *statusGroup = nullptr;
        FormSectionCard *section = nullptr;
        // The section's rows: its contacts join a turn after the rest.
        QVBoxLayout *rows = nullptr;
    };

    // `window`: the size of the window it opens in, so the layout is chosen before the first show.
    AddStudentDialog(ProviderScope &scope, std::optional<db::Student> student, StudentDialogHooks hooks = {},
                     QSize window = {}, QWidget *parent = nullptr);
    ~AddStudentDialog() override;

    bool isEditing() const { return m_student.has_value(); }
    const QString &branchId() const { return m_branchId; }
    QString title() const;
    QString subtitle() const;
    // The frame it is shown in; its size decides the layout.
    void setFrame(AdaptiveFormDialog *frame);
    AdaptiveFormDialog *frame() const { return m_frame; }

    // ---- state, for the frame and for tests ----
    bool isLoading() const { return m_loading; }
    // True until every section of the form is built (a section a turn of the event loop).
    bool isBuilding() const { return m_building; }
    bool isSaving() const { return m_saving; }
    bool twoPanes() const { return m_twoPanes; }
    bool isWide() const { return m_wide; }
    int visiblePane() const { return m_visiblePane; }
    const QDateTime &registrationDate() const { return m_registrationDate; }
    const std::optional<QString> &photoPath() const { return m_photoPath; }
    const QList<GuardianDraft> &otherGuardians() const { return m_otherGuardians; }
    const QList<EnrollmentDraft> &stagedPlans() const { return m_stagedPlans; }
    std::optional<int> editingIndex() const { return m_editingIndex; }
    int inlineRevision() const { return m_inlineRevision; }
    EnrollmentEditorController &controller() { return m_controller; }
    // The student saved by this dialog whose photo still has to be stored.
    const std::optional<QString> &committedStudentId() const { return m_committedId; }

    FormTextField *firstNameField() const { return m_firstName; }
    FormTextField *lastNameField() const { return m_lastName; }
    FormTextField *tcField() const { return m_tc; }
    StudentGradeField *gradeField() const { return m_grade; }
    ReferencePicker *schoolPicker() const { return m_school; }
    ContactFields *phoneFields() const { return m_phoneFields; }
    ContactFields *emailFields() const { return m_emailFields; }
    FormTextField *addressField() const { return m_address; }
    FormTextField *notesField() const { return m_notes; }
    ParentFields &mother() { return m_mother; }
    ParentFields &father() { return m_father; }
    QPushButton *dateButton() const { return m_dateButton; }
    QPushButton *photoButton() const { return m_photoButton; }
    QToolButton *photoRemoveButton() const { return m_photoRemove; }
    QPushButton *addGuardianButton() const { return m_addGuardian; }
    QWidget *guardianList() const { return m_guardianList; }
    QPushButton *addPlanButton() const { return m_addPlan; }
    QWidget *planCards() const { return m_planCards; }
    EnrollmentDraftEditor *inlineEditor() const;
    QWidget *planTiles() const { return m_planTiles; }
    QWidget *leftPane() const { return m_leftColumn; }
    QWidget *rightPane() const { return m_rightColumn; }
    Chip *studentPaneChip() const { return m_studentChip; }
    Chip *planPaneChip() const { return m_planChip; }
    QWidget *jumpChips() const { return m_jumpChips; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *saveButton() const { return m_save; }
    QWidget *footerNote() const { return m_footerNote; }
    QWidget *titleBadge() const { return m_titleBadge; }
    QLabel *subtitleLabel() const { return m_subtitle; }

    QCoro::Task<> _save();
    QCoro::Task<> _pickPhoto();
    QCoro::Task<> _pickRegistrationDate();
    // Adds (no index) or changes another guardian through the guardian dialog.
    QCoro::Task<> _editGuardian(std::optional<int> index);
    // The single form's plans: adds (no index) or changes one through the plan editor dialog.
    QCoro::Task<> _editPlan(std::optional<int> index);
    // Stages the draft; freshEditor puts an empty editor in its place.
    void _commitInlinePlan(const EnrollmentDraft &draft, bool freshEditor = true);
    QCoro::Task<> _editInlinePlan(int index);
    void _removePlan(int index);
    // Shows pane 0 (student and family) or 1 (education and payment) of the tabbed layout.
    void showPane(int pane);
    // Scrolls the form to a section: 0 student, 1 contact, 2 mother, 3 father, 4 other guardians.
    void jumpTo(int section);
    void cancel();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // ---- form (student_dialog_form.cpp) ----
    QWidget *_identityForm();
    // Builds the sections after the first, one a turn, so the dialog shows at once.
    QCoro::Task<> _buildRest();
    QWidget *_sectionHost() const;
    void _addSection(FormSectionCard *section);
    QWidget *_registrationHeading();
    QWidget *_photoPicker();
    FormSectionCard *_studentSection();
    FormSectionCard *_contactSection();
    // A parent's names, number and profession; the contacts follow with _addParentContacts.
    FormSectionCard *_parentSection(ParentFields &parent);
    void _addParentContacts(ParentFields &parent);
    FormSectionCard *_otherGuardiansSection();
    ReferencePicker *_lookup(const QString &label, const QString &type, const std::optional<QString> &current,
                             std::function<void(const std::optional<QString> &)> onChanged);
    // `owner` leads the names assistive tools read ("Anne"); empty for the student's own.
    ContactFields *_contact(TextController *controller, const QString &label, bool isEmail, bool required, bool primary,
                            const QString &name, const QString &owner = {});
    bool _optionalFamily() const;
    // Validates every field; the first invalid one, or null.
    QWidget *_validateForm();
    void _refreshPhoto();
    void _arrangePhoto();
    void _refreshGuardians();
    void _refreshDate();
    void _offerLookups();
    GuardianDraft _parentDraft(const ParentFields &parent) const;
    StudentRegistrationDraft _draft() const;
    void _fillFrom(const db::Student &student);
    void _fillParent(ParentFields &parent, const db::Guardian &row);

    // ---- plans and panes (student_dialog_plans.cpp) ----
    FormSectionCard *_planSection();
    void _refreshPlanCards();
    QWidget *_planPane(QWidget *parent);
    void _rebuildInlineEditor();
    void _refreshPlanTiles();
    QWidget *_planTile(int index);
    QWidget *_panes();
    QWidget *_jumpChipRow(QWidget *parent);
    void _fitJumpChips();
    QString _serviceName(const std::optional<QString> &id) const;
    void _applyLayout();

    // ---- loading and saving (student_dialog.cpp) ----
    QCoro::Task<> _hydrate();
    QCoro::Task<> _loadExisting();
    void _refreshFrame();
    void _showError(const std::exception_ptr &error);
    void _revealInvalid(QWidget *field);

    ProviderScope &m_scope;
    std::optional<db::Student> m_student;
    StudentDialogHooks m_hooks;
    QString m_branchId;
    QPointer<AdaptiveFormDialog> m_frame;

    std::optional<QString> m_schoolId;
    QDateTime m_registrationDate;
    QList<GuardianDraft> m_otherGuardians;
    std::optional<QString> m_photoPath;
    // The photo files this dialog wrote; closed without saving, it removes them.
    QStringList m_importedPhotos;
    QList<EnrollmentDraft> m_stagedPlans;
    EnrollmentEditorController m_controller;
    int m_inlineRevision = 0;
    std::optional<int> m_editingIndex;
    bool m_twoPanes = false;
    bool m_wide = false;
    int m_visiblePane = 0;
    bool m_saving = false;
    bool m_saved = false;
    bool m_saveRunning = false;
    bool m_loading = false;
    bool m_building = true;
    std::optional<QString> m_committedId;
    QSize m_window;

    TextController *m_phone;
    TextController *m_email;
    ParentFields m_mother;
    ParentFields m_father;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_spinner = nullptr;
    QWidget *m_form = nullptr;
    QVBoxLayout *m_formColumn = nullptr;
    FormTextField *m_firstName = nullptr;
    FormTextField *m_lastName = nullptr;
    FormTextField *m_tc = nullptr;
    TextController *m_gradeText = nullptr;
    StudentGradeField *m_grade = nullptr;
    ReferencePicker *m_school = nullptr;
    ContactFields *m_phoneFields = nullptr;
    ContactFields *m_emailFields = nullptr;
    FormTextField *m_address = nullptr;
    FormTextField *m_notes = nullptr;
    QPushButton *m_dateButton = nullptr;
    QLabel *m_avatar = nullptr;
    QPushButton *m_photoButton = nullptr;
    QToolButton *m_photoRemove = nullptr;
    QBoxLayout *m_photoRow = nullptr;
    QWidget *m_photoBox = nullptr;
    QWidget *m_studentBody = nullptr;
    QBoxLayout *m_studentBodyLayout = nullptr;
    QWidget *m_studentFields = nullptr;
    QWidget *m_guardianList = nullptr;
    QPushButton *m_addGuardian = nullptr;
    QList<FormSectionCard *> m_sections;
    FormSectionCard *m_planSectionCard = nullptr;
    QWidget *m_planCards = nullptr;
    QPushButton *m_addPlan = nullptr;

    QWidget *m_panesBox = nullptr;
    QWidget *m_paneChips = nullptr;
    Chip *m_studentChip = nullptr;
    Chip *m_planChip = nullptr;
    QWidget *m_leftColumn = nullptr;
    QWidget *m_rightColumn = nullptr;
    QWidget *m_leftHeading = nullptr;
    QWidget *m_rightHeading = nullptr;
    QLabel *m_planCount = nullptr;
    QScrollArea *m_leftScroll = nullptr;
    QScrollArea *m_rightScroll = nullptr;
    QWidget *m_jumpChips = nullptr;
    QWidget *m_planPaneBox = nullptr;
    QVBoxLayout *m_planPaneColumn = nullptr;
    QPointer<EnrollmentDraftEditor> m_inlineEditor;
    QWidget *m_planTilesSection = nullptr;
    QWidget *m_planTiles = nullptr;

    QWidget *m_titleBadge = nullptr;
    QLabel *m_subtitle = nullptr;
    QWidget *m_footerNote = nullptr;
    QPushButton *m_cancel = nullptr;
    BusyButton *m_save = nullptr;
};

// Opens the student dialog over the window of `context`: a new registration in the selected
// branch without a student, else an edit of that student. Completes when it closes.
QCoro::Task<> showStudentRegistration(QWidget *context, std::optional<db::Student> student,
                                      StudentDialogHooks hooks = {});

} // namespace kav
