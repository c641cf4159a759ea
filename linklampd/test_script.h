// linklampd/test_script.h: the scripted test gateway, a test mode of linklampd (--test-script).
#pragma once

// Runs the commands of scriptFile (if not null), then those arriving on standard input, serving
// the addresses they name until "quit" or the end of standard input. Command and event lines are
// described in the usage text of linklampd. Returns the process exit code.
int runTestScript(const char *scriptFile);
