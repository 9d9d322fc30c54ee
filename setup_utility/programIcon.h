// POLECFG's program icon: a two-line display on its pole, drawn at start so
// that no image file has to ship with the program.
#pragma once

#include <QIcon>

namespace polecfg {

QIcon ProgramIcon();

}  // namespace polecfg
