// The recording MessageBoxA that stands in the stub's import slot for the tests.
#include "message_box_recorder.h"

std::vector<RecordedMessageBox> RecordedBoxes;
std::deque<int> QueuedAnswers;

void ResetMessageBoxes()
{
    RecordedBoxes.clear();
    QueuedAnswers.clear();
}

static int GivingUpAnswer(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
        return IDCANCEL;
    case MB_YESNO:
        return IDNO;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDOK;
    }
}

extern "C" int WINAPI RecordingMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    RecordedBoxes.push_back({owner, text ? text : "", caption ? caption : "", type});
    if (QueuedAnswers.empty())
        return GivingUpAnswer(type);
    int answer = QueuedAnswers.front();
    QueuedAnswers.pop_front();
    return answer;
}

// The stub's code calls MessageBoxA through this import slot; defining it here
// keeps the user32 import library from supplying it.
extern "C" void *MessageBoxImportSlot __asm__("__imp__MessageBoxA@16");
void *MessageBoxImportSlot = (void *)&RecordingMessageBox;
