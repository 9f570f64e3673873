/* PLACEHOLDER until the meter, the pump, the password step and the archive
   manager launch land. */
#include "ui.h"

void RegisterMeterClass(HINSTANCE instance) { (void)instance; }
void FormatUnzippingText(char *buffer, int size) { if (size > 0) buffer[0] = 0; }
int PumpMessages(void) { return 0; }
void ShowUnzippingStatus(void) {}
int PasswordStep(HWND owner) { (void)owner; return 1; }
int RunArchiveManager(void) { return 0; }
void ShowHelp(void) {}
