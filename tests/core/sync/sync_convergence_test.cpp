// Installations change one student and what hangs from it while the server
// is out of reach, then settle every refused change either way. One more
// installation that only pulls is the oracle: once all have synchronised, each
// of the others must hold what it holds, column by column, and no record may be
// hidden from both the student list and the trash.
#include "convergence_centre.h"
#include "sync_test_env.h"

using namespace kav;
using namespace kav::test;

namespace {

// ---- one field each on both devices ----

const QString kNotesOfA = QStringLiteral("A notu iki cihaz");
const QString kPhoneOfB = QStringLiteral("+905320000002");
const QString kGuardianPhoneOfA = QStringLiteral("+905339990001");
const QString kGuardianEmailOfB = QStringLiteral("ayse.yildiz@example.com");
const QString kReceiptOfA = QStringLiteral("A-17");
const QString kReceiverOfB = QStringLiteral("Ece Kara");
constexpr qint64 kPriceOfA = 600000;

// One stored value as text ("NULL" for none).
QString valueOf(Device &device, const QString &table, const QString &id, const QString &column)
{
    return await(device.database->executor().run([=](db::Connection &c) {
        const auto value = c.scalar(QStringLiteral("SELECT \"%1\" FROM \"%2\" WHERE id = ?").arg(column, table), {id});
        return !value || db::isNull(*value) ? QStringLiteral("NULL") : db::sqlText(*value);
    }));
}

QString motherOf(Centre &centre, Device &device)
{
    for (const db::Guardian &g : await(device.database->readStudentForm(centre.studentId)).guardians)
        if (g.relation == QLatin1String("mother"))
            return g.id;
    throw std::runtime_error("no mother");
}

void setNotes(Centre &centre, Device &device)
{
    saveDialog(centre, device, [](StudentRegistrationDraft &draft) { draft.notes = kNotesOfA; });
}

void setPhone(Centre &centre, Device &device)
{
    saveDialog(centre, device, [](StudentRegistrationDraft &draft) { draft.phone = kPhoneOfB; });
}

void setMother(Centre &centre, Device &device, const std::function<void(GuardianDraft &)> &change)
{
    SyncEnv::use(device);
    const QString mother = motherOf(centre, device);
    saveDialog(centre, device, [&](StudentRegistrationDraft &draft) {
        for (GuardianDraft &g : draft.guardians)
            if (g.id == mother)
                change(g);
    });
}

// ---- cases ----

struct ConflictCase {
    const char *name;
    std::function<void(Centre &, Device &)> local;  // on B
    std::function<void(Centre &, Device &)> server; // on A, which reaches the server first
    bool conflicts;
    // What every installation holds in the end, with B's change kept or given up.
    std::function<void(Centre &, Device &, bool keepLocal)> outcome = {};
};

struct Decision {
    const char *name;
    bool keepLocal;
};

const std::vector<ConflictCase> &conflictCases()
{
    static const std::vector<ConflictCase> cases = {
        {"EditEdit", [](Centre &c, Device &d) { editField(c, d, 1); }, [](Centre &c, Device &d) { editField(c, d, 0); },
         true},
        {"EditDelete", [](Centre &c, Device &d) { editField(c, d, 0); }, deleteStudent, true},
        {"DeleteEdit", deleteStudent, [](Centre &c, Device &d) { editField(c, d, 0); }, true},
        {"StatusEdit", changeStatus, [](Centre &c, Device &d) { editField(c, d, 0); }, true},
        {"PhotoThenEditEdit",
         [](Centre &c, Device &d) {
             setPhoto(c, d, false);
             editField(c, d, 3);
         },
         [](Centre &c, Device &d) { editField(c, d, 0); }, true},
        // The dialog saves the student and both guardians; only what changed travels.
        {"GuardianEditStudentEdit", [](Centre &c, Device &d) { editGuardian(c, d, 0); },
         [](Centre &c, Device &d) { editField(c, d, 0); }, false},
        {"GuardianEditGuardianEdit", [](Centre &c, Device &d) { editGuardian(c, d, 2); },
         [](Centre &c, Device &d) { editGuardian(c, d, 0); }, true},
        {"StatusDeleteAndRestore", changeStatus,
         [](Centre &c, Device &d) {
             deleteStudent(c, d);
             restoreStudent(c, d);
         },
         true},
        // B's change carries the whole record; keeping it puts only what B changed over A's.
        {"NotesPhone", setPhone, setNotes, true,
         [](Centre &c, Device &d, bool keepLocal) {
             const db::Student s = studentRow(d, c.studentId);
             EXPECT_EQ(s.notes, kNotesOfA) << d.name.toStdString();
             EXPECT_EQ(s.phone == kPhoneOfB, keepLocal) << d.name.toStdString();
         }},
        {"GuardianEmailGuardianPhone",
         [](Centre &c, Device &d) { setMother(c, d, [](GuardianDraft &g) { g.email = kGuardianEmailOfB; }); },
         [](Centre &c, Device &d) { setMother(c, d, [](GuardianDraft &g) { g.phone = kGuardianPhoneOfA; }); }, true,
         [](Centre &c, Device &d, bool keepLocal) {
             const QString mother = motherOf(c, d);
             EXPECT_EQ(valueOf(d, QStringLiteral("guardians"), mother, QStringLiteral("phone")), kGuardianPhoneOfA)
                 << d.name.toStdString();
             EXPECT_EQ(valueOf(d, QStringLiteral("guardians"), mother, QStringLiteral("email")) == kGuardianEmailOfB,
                       keepLocal)
                 << d.name.toStdString();
         }},
        {"DepositReceiverDepositReceipt",
         [](Centre &c, Device &d) { setReceipt(c, d, [](UpdatePaymentInput &p) { p.receiverName = kReceiverOfB; }); },
         [](Centre &c, Device &d) { setReceipt(c, d, [](UpdatePaymentInput &p) { p.receiptNo = kReceiptOfA; }); }, true,
         [](Centre &c, Device &d, bool keepLocal) {
             const db::Payment p = depositOf(c, d);
             EXPECT_EQ(p.receiptNo, kReceiptOfA) << d.name.toStdString();
             EXPECT_EQ(p.receiverName == kReceiverOfB, keepLocal) << d.name.toStdString();
         }},
        {"PlanStatusPlanPrice",
         [](Centre &c, Device &d) {
             savePlan(c, d, [](SaveEnrollmentInput &p) { p.status = QStringLiteral("completed"); });
         },
         [](Centre &c, Device &d) { savePlan(c, d, [](SaveEnrollmentInput &p) { p.totalPriceCents = kPriceOfA; }); },
         true,
         [](Centre &c, Device &d, bool keepLocal) {
             const db::Enrollment plan = planOf(c, d);
             EXPECT_EQ(plan.totalPriceCents, kPriceOfA) << d.name.toStdString();
             EXPECT_EQ(plan.status == QLatin1String("completed"), keepLocal) << d.name.toStdString();
         }},
    };
    return cases;
}

class ConvergenceTest : public ::testing::TestWithParam<std::tuple<ConflictCase, Decision>> {};

} // namespace

TEST_P(ConvergenceTest, EveryDeviceEndsWithWhatTheOracleHolds)
{
    const ConflictCase &tc = std::get<0>(GetParam());
    const bool keepLocal = std::get<1>(GetParam()).keepLocal;
    Centre centre;
    centre.goOffline();
    tc.server(centre, centre.a);
    tc.local(centre, centre.b);
    EXPECT_ANY_THROW(centre.sync(centre.a));
    EXPECT_ANY_THROW(centre.sync(centre.b));
    centre.goOnline();

    centre.sync(centre.a);
    const SyncResult second = centre.sync(centre.b);
    const auto refused = centre.refused(centre.b);
    EXPECT_EQ(second.failed, int(refused.size())) << "each refused change counted once";
    if (tc.conflicts)
        EXPECT_FALSE(refused.empty());
    else
        EXPECT_TRUE(refused.empty()) << "nothing to decide: " << refused.front().eventType.toStdString();

    ASSERT_TRUE(centre.settle([keepLocal](Device &, const db::OutboxEvent &) { return keepLocal; }));
    const QStringList found = centre.disagreements();
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    if (tc.outcome)
        for (Device *device : {&centre.a, &centre.b, &centre.oracle}) {
            SyncEnv::use(*device);
            tc.outcome(centre, *device, keepLocal);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvergenceTest,
    ::testing::Combine(::testing::ValuesIn(conflictCases()),
                       ::testing::Values(Decision{"KeepLocal", true}, Decision{"UseServer", false})),
    [](const auto &info) { return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name; });

// ---- directed histories ----

// A closes the plan's payments while B, offline too, corrects the deposit
// above the price A's closing leaves. The server takes both (two records), and
// every device, the ones that took no part included, keeps synchronising and
// ends with the same figures.
TEST(AcceptedChanges, ADepositAboveAClosedPriceNeverStopsSynchronisation)
{
    for (const bool education : {false, true}) {
        SCOPED_TRACE(education ? "education completed too" : "payments only");
        Centre centre(3);
        addPayment(centre, centre.a, 600); // 700,00 received besides the deposit
        for (Device *device : centre.everyDevice())
            centre.sync(*device);

        centre.goOffline();
        SyncEnv::use(centre.a);
        await(centre.a.database->completeStudentPayment(centre.studentId, planOf(centre, centre.a).id, education));
        setReceipt(centre, centre.b, [](UpdatePaymentInput &p) { p.amountCents = 200000; });
        centre.goOnline();
        centre.sync(centre.a);
        const SyncResult pushed = centre.sync(centre.b);
        EXPECT_EQ(pushed.failed, 0) << "the server takes both";

        const QStringList failing = failingDevices(centre);
        EXPECT_TRUE(failing.isEmpty()) << failing.join(QLatin1Char('\n')).toStdString();
        for (Device *device : centre.everyDevice()) {
            const db::Enrollment plan = planOf(centre, *device);
            EXPECT_EQ(plan.totalPriceCents, 170000) << device->name.toStdString();
            EXPECT_EQ(plan.depositCents, 200000) << device->name.toStdString();
        }
        // Later changes travel again: a note typed on A reaches everyone.
        setNotes(centre, centre.a);
        for (Device *device : centre.everyDevice())
            centre.sync(*device);
        for (Device *device : centre.everyDevice())
            EXPECT_EQ(studentRow(*device, centre.studentId).notes, kNotesOfA) << device->name.toStdString();
        const QStringList found = centre.disagreements();
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    }
}

// A deletes the plan while B completes it; B gives its change up. B must hold
// the plan as the server's history makes it, not the status it set itself,
// also once the plan is restored later, and the student's time with it.
TEST(AcceptedChanges, UseServerOnAPlanGivesExactlyTheServersPlan)
{
    const struct {
        const char *name;
        std::function<void(Centre &, Device &)> complete;
    } ways[] = {
        {"payments call",
         [](Centre &c, Device &d) {
             SyncEnv::use(d);
             await(d.database->completeStudentPayment(c.studentId, planOf(c, d).id, true));
         }},
        {"plan editor",
         [](Centre &c, Device &d) {
             savePlan(c, d, [](SaveEnrollmentInput &p) { p.status = QStringLiteral("completed"); });
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        Centre centre;
        centre.goOffline();
        deleteOrRestorePlan(centre, centre.a);
        way.complete(centre, centre.b);
        centre.goOnline();
        centre.sync(centre.a);
        centre.sync(centre.b);
        const auto refused = centre.refused(centre.b);
        ASSERT_FALSE(refused.empty());
        ASSERT_TRUE(centre.settle([](Device &, const db::OutboxEvent &) { return false; }));
        QStringList found = centre.disagreements();
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(planOf(centre, centre.b).status, QStringLiteral("active"));

        deleteOrRestorePlan(centre, centre.a);
        for (Device *device : centre.everyDevice())
            centre.sync(*device);
        found = centre.disagreements();
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(planOf(centre, centre.b).status, QStringLiteral("active"));
        EXPECT_EQ(studentRow(centre.b, centre.studentId).educationStatus, QStringLiteral("continuing"));
    }
}
