// Python values to and from the control's: str and UTF-16, numbers and the
// module's enum classes.
#include <bit>
#include <climits>
#include <cstring>

#include "bindings.h"

namespace py = pybind11;

namespace ldpy {

namespace {

// UTF-16 in the machine's own byte order, which is how char16_t holds it.
constexpr const char* kUtf16Native = std::endian::native == std::endian::little ? "utf-16-le" : "utf-16-be";

}  // namespace

int32_t Int32From(py::handle value, const std::string& name) {
  if (!PyLong_Check(value.ptr())) {
    throw py::type_error(name + " takes an int, not " + std::string(Py_TYPE(value.ptr())->tp_name));
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || number < INT32_MIN || number > INT32_MAX) {
    throw py::value_error(name + " takes a 32-bit number; " + py::repr(value).cast<std::string>() +
                          " is out of range");
  }
  return static_cast<int32_t>(number);
}

std::u16string PathText(py::handle path, const std::string& name) {
  py::object text = py::module_::import("os").attr("fspath")(path);
  if (!py::isinstance<py::str>(text)) {
    throw py::type_error(name + " takes a str or path-like file name, not bytes");
  }
  return ToUtf16(text.cast<py::str>());
}

py::object AsEnum(py::handle type, int32_t value) {
  try {
    return type(value);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_ValueError)) throw;
    return py::int_(value);
  }
}

std::u16string ToUtf16(const py::str& text) {
  py::object bytes =
      py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), kUtf16Native, "strict"));
  if (!bytes) throw py::error_already_set();
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw py::error_already_set();
  std::u16string units(static_cast<size_t>(size) / sizeof(char16_t), u'\0');
  std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
  return units;
}

py::str FromUtf16(const std::u16string& text) {
  int order = std::endian::native == std::endian::little ? -1 : 1;
  PyObject* decoded =
      PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                            static_cast<Py_ssize_t>(text.size() * sizeof(char16_t)), "surrogatepass", &order);
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

}  // namespace ldpy
