// The parts of the linedisplay module, each adding its share to it, and the
// conversions they share between Python values and the control's.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

#include "display.h"

namespace ldpy {

using DisplayClass = pybind11::class_<Display>;

// The constants as IntEnum and IntFlag classes (ResultCode, PowerState, ...).
void AddConstants(pybind11::module_& module);
// OposError; the module's ResultCode must exist.
void AddErrorType(pybind11::module_& module);
// Every property of the control as an attribute of LineDisplay.
void AddProperties(DisplayClass& cls, pybind11::module_& module, std::shared_ptr<ModuleState> state);

// A call's outcome as Python sees it: with raiseErrors, OposError for a
// code other than 0; otherwise, and on success, the code (a ResultCode
// where it has a name).
// Either way a failure is noted as the display's last.
pybind11::object Answer(const ModuleState& state, Display& display, const char* operation,
                        const Outcome& outcome);
// Raises OposError for the outcome, whatever raiseErrors says, and notes it
// as the display's last failure.
[[noreturn]] void Raise(const ModuleState& state, Display& display, const char* operation, const Outcome& outcome);

// The words for a failure with this result code.
std::string FailureReason(int32_t code);
// The reason of an outcome in words: the driver's, else the code's.
pybind11::str ReasonOf(const Outcome& outcome);

// `value` as a member of the enum class `type`, or as a plain int when the
// class has no member of that value.
pybind11::object AsEnum(pybind11::handle type, int32_t value);

// An int argument or property value as the control's 32-bit number: other
// types raise TypeError, numbers out of range ValueError, naming `name`.
int32_t Int32From(pybind11::handle value, const std::string& name);

// A file name given as str or path-like object.
std::u16string PathText(pybind11::handle path, const std::string& name);

// Text between Python and the control's UTF-16: a string that cannot be
// UTF-16 (a lone surrogate) raises UnicodeEncodeError; the driver's text
// comes back whole, lone surrogates included.
std::u16string ToUtf16(const pybind11::str& text);
pybind11::str FromUtf16(const std::u16string& text);

}  // namespace ldpy
