// tests/support/diag_record.h: the recording diagnostics that the tests link instead of the real
// ones.
#pragma once

#include <string>
#include <vector>

// Every text shown with showMessage and emitted with debugMessage since the last clear.
std::vector<std::string> recordedMessages(void);
std::vector<std::string> recordedDebugLines(void);
void clearRecordedDiagnostics(void);
