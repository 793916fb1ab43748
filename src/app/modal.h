#pragma once
// How a command shows its modal dialog: the same runner the editing dialogs
// take, so one test runner drives the dialogs of both.
#include "editing/modalrun.h"

namespace app {

using editing::ModalRunner;
using editing::runModal;

} // namespace app
