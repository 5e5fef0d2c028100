// The program's action class: an action with a property bag and the choice of a
// dedicated disabled picture (UseDisabledIcon: the picture after its own in the image
// list), which toolbars, menus and the buttons of qvButtons honour. It is
// TDynPropsAction of qvDynProps under the design's name.
#pragma once

#include "ui/qvDynProps.h"

using TqvAction = TDynPropsAction;
