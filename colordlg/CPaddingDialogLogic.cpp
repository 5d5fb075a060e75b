#include "colordlg/CPaddingDialogLogic.h"
