#pragma once
// The answers of the contracts' services written with their fields' names,
// for a person reading them (the command-line bus client): one table maps a
// service's name to the printer of its answer.

#include "kiv/platform/OleAuto.h"

#include <functional>
#include <string>

namespace kiv::contracts {

/// One value of an answer as JSON text, in the reader's own mapping of the
/// bus's values.
using JsonOfValue = std::function<std::string(const VARIANT&)>;

struct NamedAnswerPrinter {
    /// The service's name on the bus ("SearchMedia").
    const wchar_t* service;
    /// The answer (the handler's result, taken apart by the printing) as one
    /// JSON object whose keys are the answer's field names. Throws
    /// VekException when the answer has another shape.
    std::string (*print)(VARIANT& answer, const JsonOfValue& json);
};

/// The printer of service's answer; nullptr when service has no contract
/// with a named form.
const NamedAnswerPrinter* namedAnswerPrinter(const std::wstring& service);

} // namespace kiv::contracts
