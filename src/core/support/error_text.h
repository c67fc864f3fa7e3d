#pragma once

// The three ways screens show a failure.

#include <QString>

#include <exception>

namespace kav {

// The sentence alone ("Bu alan zorunludur.").
QString errorSentence(const std::exception &e);
QString errorSentence(std::exception_ptr e);
// The full text: "Bad state: " or "Invalid argument(s): " before the sentence of a state or
// argument error; any other error's own description.
QString errorFullText(const std::exception &e);
QString errorFullText(std::exception_ptr e);
// The full text with its first "Bad state: " removed.
QString errorTextWithoutBadState(const std::exception &e);
QString errorTextWithoutBadState(std::exception_ptr e);

} // namespace kav
