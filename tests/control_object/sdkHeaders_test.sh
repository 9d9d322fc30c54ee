#!/usr/bin/env bash
# sdkHeaders_test.sh CXX SOURCE_DIR features=FEATURE,... HEADER...
# The headers an application builds against, laid out as they are installed
# (include/poledrv, include/poledrv/com), compiled as applications compile
# them: each one on its own and lineDisplayControl.h with every warning as
# an error, as C++17 and C++20; the example application with the compiler's
# own default standard, as the documented command line gives it. FEATURES
# are the CMake package's compile features, which must ask for no more than
# C++17.
# Prints "ok: ..." on success, "not ok: ..." with the reason otherwise.
set -uo pipefail
cxx=$1 source=$2 features=${3#features=}
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/poledrv-sdk.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "not ok: $*"; exit 1; }

include=$work/include/poledrv
mkdir -p "$include/com"
for header in "$@"; do
  case $header in
    */include/com/*) cp "$header" "$include/com/" ;;
    *) cp "$header" "$include/" ;;
  esac || fail "cannot lay out $header"
done
[ -e "$include/lineDisplayControl.h" ] || fail "lineDisplayControl.h is not among the headers: $*"

for feature in ${features//,/ }; do
  case $feature in
    cxx_std_98 | cxx_std_11 | cxx_std_14 | cxx_std_17) ;;
    cxx_std_*) fail "the CMake package asks applications for $feature" ;;
  esac
done

for std in c++17 gnu++17 c++20; do
  for header in $(cd "$include" && find . -name '*.h' | sort); do
    printf '#include "%s"\n#include "%s"\n' "${header#./}" "${header#./}" >"$work/one.cpp"
    "$cxx" -std=$std -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$include" "$work/one.cpp" \
      >"$work/log" 2>&1 || { cat "$work/log"; fail "${header#./} does not compile on its own as $std"; }
  done
done

# As the documentation prints it, without a standard flag.
"$cxx" -Wall -Wextra -Werror -fsyntax-only -I "$include" "$source/examples/priceLine/priceLine.cpp" \
  >"$work/log" 2>&1 || { cat "$work/log"; fail "the example does not compile with the compiler's default standard"; }
echo "ok: $# headers on their own as C++17 and C++20, the example with the default standard"
