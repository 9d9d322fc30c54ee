// The programs' icon: a two-line display on its pole, drawn at start so
// that no image file has to ship with a program.
#pragma once

#include <QIcon>

namespace dialogs {

QIcon ProgramIcon();

}  // namespace dialogs
