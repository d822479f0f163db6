#pragma once

namespace tarnwell {

// The system beep of a command that cannot act now. Every refusal in the
// window goes through this one function, so that tests can count them.
void systemBeep();
// How many beeps this process has sounded.
int systemBeepCount();

}  // namespace tarnwell
