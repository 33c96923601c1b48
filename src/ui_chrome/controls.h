#pragma once
// All drawn controls in one include.

#include "ui_chrome/account_chip.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/card.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/scroll_pane.h"
#include "ui_chrome/scrollbar.h"
#include "ui_chrome/toggles.h"
#include "ui_chrome/widget_base.h"
