/*
 * Tells whether a guardian draft counts as blank, from its trimmed names and status alone.
 */
#include "core/database/store/drafts.h"

namespace kav {

bool isBlankGuardianDraft(const GuardianDraft &draft)
{
    return draft.firstName.trimmed().isEmpty() && draft.lastName.trimmed().isEmpty() &&
           draft.status == QStringLiteral("active");
}

} // namespace kav
