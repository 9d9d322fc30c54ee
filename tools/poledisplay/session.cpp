// Running commands on the control object by DISPID, as any late-bound host
// does, and printing what came back.
#include "session.h"

#include <cinttypes>
#include <vector>

#include "registry/registry.h"
#include "sys/text.h"
#include "sys/time.h"

using namespace host;

namespace poledisplay {

namespace {

// Runs resolved script commands on one line display control and prints what came back. Run picks a
// path by command kind; Call, Get and Set turn script values into variants, pass them to
// IDispatch::Invoke by member id and format the answer. Call and Set also read the control's
// result codes as properties, through Number. The status handler set in the constructor writes to
// the same Output, whose mutex keeps event lines and command lines whole.
VARIANT MakeVariant(const Value& v) {
  switch (v.type) {
    case VT_BSTR: return MakeVariantBstr(v.text);
    case VT_BOOL: return MakeVariantBool(v.number != 0);
    default: return MakeVariantI4(v.number);
  }
}

// Strings come out quoted and escaped, so text holding a line end still fits on one output line. A
// type without its own case is shown as a 32-bit number if it converts, else as a question mark.
std::string Format(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4: return std::to_string(v.lVal);
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_BSTR: return Quote(BstrView(v.bstrVal));
    default: {
      VARIANT number;
      if (SUCCEEDED(VariantChangeType(&number, &v, 0, VT_I4))) return std::to_string(number.lVal);
      return "?";
    }
  }
}

std::string Name(const MemberInfo& m) { return Utf16ToUtf8(m.name); }

// The control object answers a registry it cannot read with a result code
// only; the user is also told why (the hive's file and line, or the system
// error).
void ExplainUnreadableRegistry() {
  HKEY key = nullptr;
  const LONG rc = RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, &key);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  // A missing SOFTWARE key still means the registry could be read, so there is nothing to explain.
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return;
  std::fprintf(stderr, "poledisplay: the registry cannot be read: %s\n", RegErrorText(rc).c_str());
}

}  // namespace

void Output::Line(const std::string& text) {
  // One lock spans text, line end and flush; otherwise an event from another thread could land
  // inside a line.
  std::lock_guard<std::mutex> lock(mutex_);
  std::fputs(text.c_str(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

Session::Session(Output& out) : out_(out) {
  CreateLineDisplayControl(&control_);
  control_->SetStatusUpdateHandler(
      [this](int32_t status) { out_.Line("event StatusUpdateEvent " + std::to_string(status)); });
}

Session::~Session() {
  if (control_->GetNumber(linedisplay::NumberProperty::State) != linedisplay::OPOS_S_CLOSED)
    control_->Close();
  // The handler captures this, so it is taken away before the session's members are gone.
  control_->SetStatusUpdateHandler(nullptr);
  control_->Release();
}

// Gives 0 when the read or the conversion fails, which a caller cannot tell from a real 0.
int32_t Session::Number(DISPID id) {
  VARIANT result;
  DISPPARAMS none;
  if (FAILED(control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                              &result, nullptr, nullptr)))
    return 0;
  VARIANT number;
  const HRESULT hr = VariantChangeType(&number, &result, 0, VT_I4);
  VariantClear(&result);
  return SUCCEEDED(hr) ? number.lVal : 0;
}

std::string Session::Why() {
  const std::u16string reason = control_->LastFailureReason();
  return reason.empty() ? std::string() : " why=" + Quote(reason);
}

bool Session::Run(const Command& command) {
  // Get, sleep and a failed dispatch do not set the code again, so they leave this 0.
  lastResultCode_ = 0;
  switch (command.kind) {
    case Command::Sleep:
      host::Sleep(command.sleepMs);
      return true;
    case Command::Get: return Get(command);
    case Command::Set: return Set(command);
    case Command::Call: return Call(command);
  }
  return false;
}

bool Session::Call(const Command& command) {
  const MemberInfo& m = *command.member;
  // ParamCount includes the return value, which comes back through Invoke's result instead: three
  // parameters with a retval give a count of 2.
  const size_t count = m.ParamCount() - (m.HasRetval() ? 1 : 0);
  // Values of the parameters in declaration order; [in, out] and [out] ones
  // are passed by reference so that they come back here.
  std::vector<VARIANT> values(count);
  std::vector<VARIANT> rgvarg(count);
  size_t next = 0;
  for (size_t p = 0; p < count; ++p) {
    const ParamDir dir = m.params[p].dir;
    // args has no entry for an [out] parameter, so next advances separately from p. With [in],
    // [out], [in], args[1] goes to values[2].
    if (dir == ParamDir::In || dir == ParamDir::InOut) values[p] = MakeVariant(command.args[next++]);
    // IDispatch takes arguments last first: with a count of 3, parameter 0 goes to rgvarg[2].
    VARIANT& arg = rgvarg[count - 1 - p];
    if (dir == ParamDir::In) {
      arg = values[p];
    } else {
      arg.vt = VT_BYREF | VT_VARIANT;
      // Points into values, which must therefore not be resized before the call and the printing
      // are done.
      arg.pvarVal = &values[p];
    }
  }
  DISPPARAMS params;
  params.rgvarg = rgvarg.empty() ? nullptr : rgvarg.data();
  params.cArgs = static_cast<UINT>(count);
  VARIANT result;
  const HRESULT hr = control_->Invoke(m.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                      &params, &result, nullptr, nullptr);
  std::string line = Name(m);
  if (FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08" PRIX32, static_cast<uint32_t>(hr));
    out_.Line(line + " failed " + code);
  } else {
    // Every method of the control answers its result code.
    lastResultCode_ = result.vt == VT_I4 ? result.lVal : Number(linedisplay::dispid::ResultCode);
    line += " rc=" + Format(result) + " ext=" + std::to_string(Number(linedisplay::dispid::ResultCodeExtended));
    if (lastResultCode_ != 0) line += Why();
    for (size_t p = 0; p < count; ++p) {
      if (m.params[p].dir != ParamDir::In) line += " " + Utf16ToUtf8(m.params[p].name) + "=" + Format(values[p]);
    }
    out_.Line(line);
    if (m.id == linedisplay::dispid::Open && result.vt == VT_I4 && result.lVal != 0)
      ExplainUnreadableRegistry();
  }
  VariantClear(&result);
  // Only values is cleared; the entries of rgvarg repeat its variants or point to them.
  for (VARIANT& v : values) VariantClear(&v);
  return SUCCEEDED(hr);
}

bool Session::Get(const Command& command) {
  const MemberInfo& m = *command.member;
  VARIANT result;
  DISPPARAMS none;
  const HRESULT hr = control_->Invoke(m.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                      &none, &result, nullptr, nullptr);
  if (FAILED(hr)) {
    out_.Line(Name(m) + " failed");
    return false;
  }
  out_.Line(Name(m) + " = " + Format(result));
  VariantClear(&result);
  return true;
}

bool Session::Set(const Command& command) {
  const MemberInfo& m = *command.member;
  VARIANT value = MakeVariant(command.args.at(0));
  // A property put must pass the new value as an argument named DISPID_PROPERTYPUT.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params;
  params.rgvarg = &value;
  params.cArgs = 1;
  params.rgdispidNamedArgs = &named;
  params.cNamedArgs = 1;
  const HRESULT hr = control_->Invoke(m.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                                      &params, nullptr, nullptr, nullptr);
  VariantClear(&value);
  if (FAILED(hr)) {
    out_.Line(Name(m) + " failed");
    return false;
  }
  // A property put returns no value, so the outcome is read from the ResultCode property.
  lastResultCode_ = Number(linedisplay::dispid::ResultCode);
  out_.Line(Name(m) + " rc=" + std::to_string(lastResultCode_) +
            " ext=" + std::to_string(Number(linedisplay::dispid::ResultCodeExtended)) +
            (lastResultCode_ != 0 ? Why() : std::string()));
  return true;
}

}  // namespace poledisplay
