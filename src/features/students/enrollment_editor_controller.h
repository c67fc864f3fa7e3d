#pragma once

#include "core/database/store/drafts.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kav {

// How the student dialog reads its inline plan editor. Both callbacks stay empty until
// an inline editor starts; the editor sets them, and a closed editor answers none / false.
struct EnrollmentEditorController {
    // Validates the form and gives its plan, or none (the form then shows why).
    std::function<QCoro::Task<std::optional<EnrollmentDraft>>()> readDraft;
    // Whether the form holds input worth reading.
    std::function<bool()> hasInput;
};

} // namespace kav
