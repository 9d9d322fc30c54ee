// Failures as Python sees them: the OposError class, the words for a
// result code, and the one switch between raising and returning codes.
#include <pybind11/eval.h>

#include <string>

#include "bindings.h"

namespace py = pybind11;

namespace ldpy {

namespace {

// The exception is plain Python, so that applications and their tests can
// raise, catch, pickle and subclass it as any other.
constexpr const char* kOposErrorSource = R"py(
class OposError(Exception):
    """A line display call failed.

    result_code is the OPOS result code (a ResultCode where it has a name),
    result_code_extended the driver's extended code (which step failed, 0
    when it names none), reason the failure in words, and operation the
    call that failed.
    """

    def __init__(self, result_code, result_code_extended=0, reason="", operation=""):
        super().__init__(result_code, result_code_extended, reason, operation)
        self.result_code = result_code
        self.result_code_extended = result_code_extended
        self.reason = reason
        self.operation = operation

    def __str__(self):
        text = f"{self.operation} failed" if self.operation else "failed"
        if self.reason:
            text += f": {self.reason}"
        return (f"{text} (result code {int(self.result_code)}, "
                f"extended {int(self.result_code_extended)})")
)py";

struct CodeWords {
  int32_t code;
  const char* name;
  const char* meaning;
};

constexpr CodeWords kCodeWords[] = {
    {opos::OPOS_E_CLOSED, "OPOS_E_CLOSED", "the device is not open"},
    {opos::OPOS_E_CLAIMED, "OPOS_E_CLAIMED", "another application has claimed the device"},
    {opos::OPOS_E_NOTCLAIMED, "OPOS_E_NOTCLAIMED", "the device must be claimed first"},
    {opos::OPOS_E_NOSERVICE, "OPOS_E_NOSERVICE", "no service object could be created or opened for the device entry"},
    {opos::OPOS_E_DISABLED, "OPOS_E_DISABLED", "the device must be enabled first"},
    {opos::OPOS_E_ILLEGAL, "OPOS_E_ILLEGAL", "the call or one of its values is not allowed in the device's present state"},
    {opos::OPOS_E_NOHARDWARE, "OPOS_E_NOHARDWARE", "the device is not connected or not switched on"},
    {opos::OPOS_E_OFFLINE, "OPOS_E_OFFLINE", "the device is off line"},
    {opos::OPOS_E_NOEXIST, "OPOS_E_NOEXIST", "what the call names (a device entry, a file) does not exist"},
    {opos::OPOS_E_EXISTS, "OPOS_E_EXISTS", "what the call would create exists already"},
    {opos::OPOS_E_FAILURE, "OPOS_E_FAILURE", "the device or the driver could not carry the call out"},
    {opos::OPOS_E_TIMEOUT, "OPOS_E_TIMEOUT", "the device did not answer in time"},
    {opos::OPOS_E_BUSY, "OPOS_E_BUSY", "the device is busy"},
    {opos::OPOS_E_EXTENDED, "OPOS_E_EXTENDED", "the device-specific failure that the extended result code names"},
    {opos::OPOS_E_DEPRECATED, "OPOS_E_DEPRECATED", "the call is no longer supported"},
};

}  // namespace

void AddErrorType(py::module_& m) { py::exec(kOposErrorSource, m.attr("__dict__")); }

// The words of a result code, for a failure the driver gives no reason of
// its own for; the extended code, which says what step failed, travels
// beside them.
std::string FailureReason(int32_t code) {
  for (const CodeWords& words : kCodeWords) {
    if (words.code == code) return std::string(words.name) + ": " + words.meaning;
  }
  return "result code " + std::to_string(code) + ", which has no OPOS name";
}

py::str ReasonOf(const Outcome& outcome) {
  return outcome.reason.empty() ? py::str(FailureReason(outcome.code)) : FromUtf16(outcome.reason);
}

void Raise(const ModuleState& state, Display& display, const char* operation, const Outcome& outcome) {
  display.NoteFailure(outcome);
  py::object error =
      state.oposError(AsEnum(state.resultCode, outcome.code), outcome.extended, ReasonOf(outcome), operation);
  PyErr_SetObject(state.oposError.ptr(), error.ptr());
  throw py::error_already_set();
}

py::object Answer(const ModuleState& state, Display& display, const char* operation,
                  const Outcome& outcome) {
  if (outcome.code != 0 && display.raiseErrors) Raise(state, display, operation, outcome);
  display.NoteFailure(outcome);
  return AsEnum(state.resultCode, outcome.code);
}

}  // namespace ldpy
