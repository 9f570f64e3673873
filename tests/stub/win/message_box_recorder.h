// Every message box that the stub's code shows in these tests is recorded
// instead of shown: the test executable supplies the import slot of
// MessageBoxA, so no box can wait for a user. Each box is answered with the
// next queued answer, or, with none queued, with the answer that gives up
// (Cancel, No, Abort, or OK for a box that has only OK).
#ifndef KORVEL_MESSAGE_BOX_RECORDER_H
#define KORVEL_MESSAGE_BOX_RECORDER_H

#include <windows.h>
#include <deque>
#include <string>
#include <vector>

#include "stub/messages/messages.h"

struct RecordedMessageBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

extern std::vector<RecordedMessageBox> RecordedBoxes;
extern std::deque<int> QueuedAnswers;

// Forgets the recorded boxes and the queued answers.
void ResetMessageBoxes();

// Runs the action and returns the code with which it came back into the
// recovery point, or 0 when it returned normally. The recovery point is armed
// in this function's own frame, which stays alive while the action runs.
template <class Action>
__attribute__((noinline)) int RecoveryCodeOf(Action action)
{
    int code = ArmRecoveryPoint();
    if (code)
        return code;
    action();
    return 0;
}

#endif
