// The linedisplay module: LineDisplay with every method of the control in
// Python's naming, open() for the usual start, and the interpreter-exit
// hook that stops the status threads and closes what is still open.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "bindings.h"

namespace py = pybind11;
using namespace pybind11::literals;
using linedisplay::ILineDisplayControl;
using linedisplay::NumberProperty;
using linedisplay::StringProperty;

namespace ldpy {

namespace {

// The C++ object of a LineDisplay instance, or null while it has none (before
// __init__ has run, or after it failed). The class is single-inheritance, so
// pybind11 keeps the value in the instance's simple layout.
Display* DisplayOf(PyObject* self) {
  auto* instance = reinterpret_cast<py::detail::instance*>(self);
  if (!instance->simple_layout || !instance->simple_holder_constructed) return nullptr;
  return static_cast<Display*>(instance->simple_value_holder[0]);
}

// LineDisplay holds the status callback, which often refers back to the
// display: the garbage collector must see that reference to free such a
// pair. The object is also taken off the collector's list and its weak
// references cleared before its C++ part goes, because closing the device
// there releases the GIL, and other threads must then neither collect nor
// reach an object that is half gone.
void SetUpType(PyHeapTypeObject* heapType) {
  PyTypeObject* type = &heapType->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
    Py_VISIT(Py_TYPE(self));
    const Display* display = DisplayOf(self);
    return display ? display->Traverse(visit, arg) : 0;
  };
  type->tp_clear = [](PyObject* self) -> int {
    if (Display* display = DisplayOf(self)) display->ClearCallback();
    return 0;
  };
  type->tp_dealloc = [](PyObject* self) {
    PyObject_GC_UnTrack(self);
    if (Display* display = DisplayOf(self)) display->Forget();
    if (reinterpret_cast<py::detail::instance*>(self)->weakrefs) PyObject_ClearWeakRefs(self);
    py::detail::pybind11_object_dealloc(self);
  };
}

// A method with an output: in raising mode the value, otherwise the result
// code followed by the value(s).
py::object WithValue(const ModuleState& state, Display& d, const char* operation,
                     const Outcome& outcome, const py::tuple& values) {
  py::object code = Answer(state, d, operation, outcome);
  if (d.raiseErrors) return values.size() == 1 ? py::object(values[0]) : py::object(values);
  py::list all;
  all.append(code);
  for (py::handle v : values) all.append(v);
  return py::tuple(all);
}

// How a parameter of a control method is taken from Python: numbers as
// they are, text as str (converted with the GIL still held).
template <class T>
struct Arg {
  using Python = T;
  static T From(T value) { return value; }
};
template <>
struct Arg<std::u16string_view> {
  using Python = const py::str&;
  static std::u16string From(const py::str& text) { return ToUtf16(text); }
};

// A method that only forwards to the control and answers its result code.
template <class... Params, class... Extra>
void DefForward(DisplayClass& cls, const std::shared_ptr<ModuleState>& state, const char* name,
                int32_t (ILineDisplayControl::*method)(Params...), const Extra&... extra) {
  cls.def(
      name,
      [state, name, method](Display& d, typename Arg<Params>::Python... args) {
        auto values = std::make_tuple(Arg<Params>::From(args)...);
        return Answer(*state, d, name, d.Run([&](ILineDisplayControl& c) {
          std::apply([&](auto&... v) { (c.*method)(v...); }, values);
        }));
      },
      extra...);
}

std::string Repr(Display& d) {
  if (!d.IsOpen()) return "<linedisplay.LineDisplay closed>";
  bool closed = false;
  const std::u16string name = d.GetString(StringProperty::DeviceName, &closed);
  const bool claimed = d.GetNumber(NumberProperty::Claimed, &closed) != 0;
  return "<linedisplay.LineDisplay " + py::repr(FromUtf16(name)).cast<std::string>() + " open" +
         (claimed ? ", claimed" : "") + ">";
}

const char* const kModuleDoc = R"(Customer line displays from Python, through the POLEDRV control object.

    import linedisplay
    with linedisplay.open("FrontCounter", claim=1000) as d:
        d.display_text_at(0, 0, "Coffee          2.50")

Every call that fails raises OposError with the OPOS result code, the
driver's extended code and the reason in words; LineDisplay(raise_errors=False)
returns the result codes instead, and last_failure_reason has the words.
Status updates (power changes) go to on_status_update on a thread of this
module.

The module is built for Debian's python3, in /usr/lib/python3/dist-packages.
A python3 of pyenv or a virtual environment does not look there: make the
environment with "python3 -m venv --system-site-packages DIR", or put that
folder on PYTHONPATH; the interpreter must be of the same 3.X version.)";

const char* const kClassDoc = R"(A line display, reached through the control object.

Methods and properties are those of the OPOS line display in Python's naming
(DisplayTextAt is display_text_at, DeviceEnabled is device_enabled). Text goes
in and comes out as str.

Errors: with raise_errors (the default) a call whose result code is not 0
raises OposError; methods answer ResultCode.SUCCESS, or their value. With
raise_errors False nothing is raised: methods answer their result code (a
ResultCode where it has a name), those with a value a tuple (code, value...),
property writes leave their code in result_code, and last_failure_reason
says why in words.

Status updates: on_status_update = fn has fn(status) called for each, on a
thread of this module, with the GIL held, never while the driver holds a
lock; fn may call this object, close it or drop it. An exception fn raises
goes to sys.unraisablehook.

Every call that may wait (claim, output, firmware update) releases the GIL.
As a context manager the display is released and closed at the end of the
block.

After os.fork() the child's copy of the display is closed and has no status
callback: the parent keeps the device and its claim, and the child's close()
(which succeeds once) or exit leaves them alone. The child may open a display
of its own.)";

// Making, opening, claiming and closing a display, its error mode, its
// status callback and the driver's own commands.
void AddLifecycle(DisplayClass& cls, const std::shared_ptr<ModuleState>& state) {
  cls.def(py::init([state](bool raiseErrors) { return std::make_unique<Display>(state, raiseErrors); }),
          py::kw_only(), "raise_errors"_a = true,
          "A closed display; raise_errors False has calls answer result codes instead of raising.");
  cls.def_readwrite("raise_errors", &Display::raiseErrors,
                    "True (the default): failures raise OposError. False: calls answer result codes.");
  cls.def_property_readonly(
      "last_failure_reason",
      [](const Display& d) {
        const Outcome& last = d.LastFailure();
        return last.code == linedisplay::OPOS_SUCCESS ? py::str("") : ReasonOf(last);
      },
      "Why the last call on this display whose result code was not 0 failed, in words: the "
      "reason OposError carries, set by every failing call, whether it raised or, with "
      "raise_errors False, answered its result code. A call that succeeds leaves it as it "
      "was; empty before any call failed.");
  cls.def_property(
      "on_status_update", [](const Display& d) { return d.Callback(); },
      [](Display& d, py::object callback) {
        if (!callback.is_none() && !PyCallable_Check(callback.ptr())) {
          throw py::type_error("on_status_update takes a callable or None");
        }
        d.SetCallback(std::move(callback));
      },
      "fn(status) for each status update (a StatusUpdate, or an int for one without a name), or None.");

  cls.def(
      "open",
      [state](Display& d, const py::str& deviceName) {
        const std::u16string name = ToUtf16(deviceName);
        return Answer(*state, d, "open", d.Open(name));
      },
      "device_name"_a, "Opens the device entry of that name and loads its driver.");
  cls.def(
      "close", [state](Display& d) { return Answer(*state, d, "close", d.Close()); },
      "Closes the device (releasing it if claimed).");
  DefForward(cls, state, "claim", &ILineDisplayControl::ClaimDevice, "timeout_ms"_a,
             "Claims the device for this application: opens its port and identifies the display.");
  DefForward(cls, state, "release", &ILineDisplayControl::ReleaseDevice, "Releases the claimed device.");
  DefForward(cls, state, "check_health", &ILineDisplayControl::CheckHealth, "level"_a,
             "Checks the device's health at a HealthLevel; check_health_text says what was found.");
  cls.def(
      "direct_io",
      [state](Display& d, int32_t command, int32_t data, const py::str& text) {
        std::u16string string = ToUtf16(text);
        const Outcome outcome = d.Run([&](ILineDisplayControl& c) { c.DirectIO(command, &data, &string); });
        return WithValue(*state, d, "direct_io", outcome, py::make_tuple(data, FromUtf16(string)));
      },
      "command"_a, "data"_a = 0, "string"_a = "",
      "A driver-specific command; answers the (data, string) the driver gives back.");
}

// Text, windows, descriptors and glyphs.
void AddTextMethods(DisplayClass& cls, py::module_& m, const std::shared_ptr<ModuleState>& state) {
  const py::object normal = m.attr("Attribute").attr("NORMAL");
  // The UTF-16 overloads: Python's str is converted to UTF-16 on the way in.
  DefForward(cls, state, "display_text",
             static_cast<int32_t (ILineDisplayControl::*)(std::u16string_view, int32_t)>(
                 &ILineDisplayControl::DisplayText),
             "text"_a,
             py::arg_v("attribute", normal, "Attribute.NORMAL"),
             "Shows text at the cursor of the current window.");
  DefForward(cls, state, "display_text_at",
             static_cast<int32_t (ILineDisplayControl::*)(int32_t, int32_t, std::u16string_view, int32_t)>(
                 &ILineDisplayControl::DisplayTextAt),
             "row"_a, "column"_a,
             "text"_a, py::arg_v("attribute", normal, "Attribute.NORMAL"),
             "Shows text at a row and column of the current window.");
  DefForward(cls, state, "clear_text", &ILineDisplayControl::ClearText,
             "Blanks the current window and puts its cursor home.");
  DefForward(cls, state, "scroll_text", &ILineDisplayControl::ScrollText, "direction"_a, "units"_a,
             "Scrolls the current window's text by units in a ScrollDirection.");
  DefForward(cls, state, "set_descriptor", &ILineDisplayControl::SetDescriptor, "descriptor"_a, "attribute"_a,
             "Sets a descriptor to a DescriptorAttribute.");
  DefForward(cls, state, "clear_descriptors", &ILineDisplayControl::ClearDescriptors,
             "Turns every descriptor off.");
  DefForward(cls, state, "refresh_window", &ILineDisplayControl::RefreshWindow, "window"_a,
             "Makes a window current and shows its content again.");
  cls.def(
      "read_character_at_cursor",
      [state](Display& d) {
        int32_t character = 0;
        const Outcome outcome = d.Run([&](ILineDisplayControl& c) { c.ReadCharacterAtCursor(&character); });
        return WithValue(*state, d, "read_character_at_cursor", outcome, py::make_tuple(character));
      },
      "Answers the code at the cursor as the display holds it (a byte of its character table, "
      "or a UTF-16 unit in Unicode mode).");
  DefForward(cls, state, "define_glyph", &ILineDisplayControl::DefineGlyph, "glyph_code"_a, "glyph"_a,
             "Defines the dots of a glyph for a character code.");
  DefForward(cls, state, "create_window", &ILineDisplayControl::CreateWindow, "viewport_row"_a,
             "viewport_column"_a, "viewport_height"_a, "viewport_width"_a, "window_height"_a,
             "window_width"_a,
             "Creates a window over a viewport of the display and makes it current; the window may be "
             "larger than its viewport in one direction, for a marquee.");
  DefForward(cls, state, "destroy_window", &ILineDisplayControl::DestroyWindow,
             "Destroys the current window; window 0 becomes current.");
}

// The firmware and the statistics.
void AddFirmwareAndStatistics(DisplayClass& cls, py::module_& m, const std::shared_ptr<ModuleState>& state) {
  const py::object firmwareComparison = m.attr("FirmwareComparison");
  cls.def(
      "compare_firmware_version",
      [state, firmwareComparison](Display& d, const py::object& fileName) {
        const std::u16string path = PathText(fileName, "compare_firmware_version");
        int32_t result = 0;
        const Outcome outcome =
            d.Run([&](ILineDisplayControl& c) { c.CompareFirmwareVersion(path, &result); });
        return WithValue(*state, d, "compare_firmware_version", outcome,
                         py::make_tuple(AsEnum(firmwareComparison, result)));
      },
      "firmware_file_name"_a,
      "Compares the display's firmware with a firmware file's: a FirmwareComparison.");
  DefForward(cls, state, "reset_statistics", &ILineDisplayControl::ResetStatistics,
             "statistics_buffer"_a = "", "Resets the named statistics (all when empty).");
  cls.def(
      "retrieve_statistics",
      [state](Display& d) {
        std::u16string statistics;
        const Outcome outcome = d.Run([&](ILineDisplayControl& c) { c.RetrieveStatistics(&statistics); });
        return WithValue(*state, d, "retrieve_statistics", outcome, py::make_tuple(FromUtf16(statistics)));
      },
      "Answers the device's statistics as the driver reports them.");
  cls.def(
      "update_firmware",
      [state](Display& d, const py::object& fileName) {
        const std::u16string path = PathText(fileName, "update_firmware");
        return Answer(*state, d, "update_firmware",
                      d.Run([&](ILineDisplayControl& c) { c.UpdateFirmware(path); }));
      },
      "firmware_file_name"_a,
      "Writes a firmware file into the display; returns when the update has ended (it may take "
      "a minute).");
  DefForward(cls, state, "update_statistics", &ILineDisplayControl::UpdateStatistics, "statistics_buffer"_a,
             "Sets statistics to the values given.");
}

void AddBitmapMethods(DisplayClass& cls, py::module_& m, const std::shared_ptr<ModuleState>& state) {
  const py::object bitmap = m.attr("Bitmap");
  const py::object asIs = bitmap.attr("ASIS"), left = bitmap.attr("LEFT"), top = bitmap.attr("TOP");
  cls.def(
      "display_bitmap",
      [state](Display& d, const py::object& fileName, int32_t width, int32_t alignmentX, int32_t alignmentY) {
        const std::u16string path = PathText(fileName, "display_bitmap");
        return Answer(*state, d, "display_bitmap", d.Run([&](ILineDisplayControl& c) {
          c.DisplayBitmap(path, width, alignmentX, alignmentY);
        }));
      },
      "file_name"_a, py::arg_v("width", asIs, "Bitmap.ASIS"), py::arg_v("alignment_x", left, "Bitmap.LEFT"),
      py::arg_v("alignment_y", top, "Bitmap.TOP"),
      "Shows a monochrome bitmap file: width in dots (or Bitmap.ASIS), alignments as Bitmap "
      "values or dot positions.");
  cls.def(
      "set_bitmap",
      [state](Display& d, int32_t number, const py::object& fileName, int32_t width, int32_t alignmentX,
              int32_t alignmentY) {
        const std::u16string path = PathText(fileName, "set_bitmap");
        return Answer(*state, d, "set_bitmap", d.Run([&](ILineDisplayControl& c) {
          c.SetBitmap(number, path, width, alignmentX, alignmentY);
        }));
      },
      "bitmap_number"_a, "file_name"_a, py::arg_v("width", asIs, "Bitmap.ASIS"),
      py::arg_v("alignment_x", left, "Bitmap.LEFT"), py::arg_v("alignment_y", top, "Bitmap.TOP"),
      "Keeps a bitmap under a number for later output.");
}

// A with block, and the display as repr shows it.
void AddContextManager(DisplayClass& cls, const std::shared_ptr<ModuleState>& state) {
  cls.def(
      "__enter__", [](py::object self) { return self; }, "Answers the display itself.");
  cls.def(
      "__exit__",
      [state](Display& d, py::handle type, py::handle, py::handle) {
        if (!d.IsOpen()) return false;
        bool closed = false;
        Outcome released;
        if (d.GetNumber(NumberProperty::Claimed, &closed) != 0) {
          released = d.Run([](ILineDisplayControl& c) { c.ReleaseDevice(); });
        }
        const Outcome closing = d.Close();
        // An exception leaving the block is the one the application must see.
        if (type.is_none() && d.raiseErrors) {
          if (released.code != linedisplay::OPOS_SUCCESS) Raise(*state, d, "release", released);
          if (closing.code != linedisplay::OPOS_SUCCESS) Raise(*state, d, "close", closing);
        }
        return false;
      },
      "Releases and closes the device at the end of a with block.");
  cls.def("__repr__", &Repr);
}

void AddMethods(DisplayClass& cls, py::module_& m, const std::shared_ptr<ModuleState>& state) {
  AddLifecycle(cls, state);
  AddTextMethods(cls, m, state);
  AddFirmwareAndStatistics(cls, m, state);
  AddBitmapMethods(cls, m, state);
  AddContextManager(cls, state);
}

}  // namespace

}  // namespace ldpy

PYBIND11_MODULE(linedisplay, m) {
  using namespace ldpy;
  m.doc() = kModuleDoc;
  auto state = std::make_shared<ModuleState>();

  AddConstants(m);
  AddErrorType(m);
  // The display service's session is pure Python beside this module: it
  // speaks the service's socket protocol and needs nothing of the driver.
  py::module_ service = py::module_::import("linedisplay_service");
  m.attr("ServiceSession") = service.attr("ServiceSession");
  m.attr("ServiceError") = service.attr("ServiceError");
  state->oposError = m.attr("OposError");
  state->resultCode = m.attr("ResultCode");
  py::object statusUpdate = m.attr("StatusUpdate");
  state->statusValue =
      py::cpp_function([statusUpdate](int32_t status) { return AsEnum(statusUpdate, status); });

  DisplayClass cls(m, "LineDisplay", kClassDoc, py::custom_type_setup(SetUpType));
  AddMethods(cls, m, state);
  AddProperties(cls, m, state);

  m.def(
      "open",
      [state, cls](const py::str& deviceName, std::optional<int32_t> claim, bool enable, bool raiseErrors) {
        py::object object = cls();
        Display& d = object.cast<Display&>();
        const std::u16string name = ToUtf16(deviceName);
        Outcome outcome = d.Open(name);
        if (outcome.code != linedisplay::OPOS_SUCCESS) Raise(*state, d, "open", outcome);
        if (claim) {
          outcome = d.Run([&](ILineDisplayControl& c) { c.ClaimDevice(*claim); });
          if (outcome.code != linedisplay::OPOS_SUCCESS) {
            d.Close();
            Raise(*state, d, "claim", outcome);
          }
          if (enable) {
            outcome = d.SetNumber(NumberProperty::DeviceEnabled, 1);
            if (outcome.code != linedisplay::OPOS_SUCCESS) {
              d.Run([](ILineDisplayControl& c) { c.ReleaseDevice(); });
              d.Close();
              Raise(*state, d, "enabling", outcome);
            }
          }
        }
        d.raiseErrors = raiseErrors;
        return object;
      },
      "device_name"_a, "claim"_a = py::none(), "enable"_a = true, "raise_errors"_a = true,
      R"(Opens a display; with claim (a timeout in milliseconds) also claims it and,
unless enable is False, enables it. Any step that fails undoes the ones before
and raises OposError; raise_errors sets how the display answers later calls.)");

  // A forked child's copies of the displays belong to its parent; what the
  // child does with them, its exit included, leaves them alone.
  py::module_::import("os").attr("register_at_fork")("after_in_child"_a = py::cpp_function([state] {
    for (Display* display : state->live) display->AfterForkInChild();
  }));

  // Python's exit must not find a status thread waiting for the GIL, nor a
  // device still driven by the driver's threads: both end here, while the
  // interpreter is still whole.
  py::module_::import("atexit").attr("register")(py::cpp_function([state] {
    state->exiting = true;
    while (!state->live.empty()) {
      Display* display = *state->live.begin();
      // Held while the shutdown releases the GIL, so that no other thread
      // drops the display meanwhile.
      py::object keep = py::cast(display, py::return_value_policy::reference);
      display->Forget();
      display->Shutdown();
    }
  }));

  // The public names, those of the service's session among them: help()
  // and pydoc show what __all__ lists, wherever it was defined.
  py::list names;
  for (py::handle name : m.attr("__dir__")()) {
    if (!py::str(name).cast<std::string>().starts_with("_")) names.append(name);
  }
  names.attr("sort")();
  m.attr("__all__") = names;
}
