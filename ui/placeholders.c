/* PLACEHOLDER until the password step lands. */
#include "ui.h"

int PasswordStep(HWND owner) { (void)owner; return 1; }
