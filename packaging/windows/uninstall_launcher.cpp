// packaging/windows/uninstall_launcher.cpp: uninstall.exe, which runs the NSIS uninstaller
// (uninstall-steps.exe beside it) from a copy in a fresh temporary folder, in place of this
// folder (_?=), waits for it and ends with its exit code.
//
//   uninstall.exe [/S]
// NSIS's own uninstaller, started without _?=, starts a copy of itself and returns at once,
// before anything is removed; through this program a silent uninstall returns when it is done.
// The steps move this program's file (it runs, so it cannot be deleted) into the temporary
// folder beside their copy, so the install folder can go; it stays there, and the next run
// removes what earlier runs left. Every argument goes to the steps but a _?=, which this
// program gives itself. Exit code 1 when the steps cannot be started.
#include <windows.h>

#include <wchar.h>

namespace {

const wchar_t STEPS_NAME[] = L"uninstall-steps.exe";
const wchar_t TEMP_PREFIX[] = L"LinkLamp-uninstall-";
const int PATH_SIZE = MAX_PATH;
const int COMMAND_SIZE = 4 * MAX_PATH;

// Writes first, second and third joined into out (size characters); 0, or -1 (out empty)
// when they do not fit.
int joinText(wchar_t *out, int size, const wchar_t *first, const wchar_t *second,
             const wchar_t *third) {
    int written = _snwprintf(out, size, L"%ls%ls%ls", first, second, third);
    if (written < 0 || written >= size) {
        out[0] = L'\0';
        return -1;
    }
    return 0;
}

// Sets folder to the folder of this program's file (no trailing backslash); 0 or -1.
int ownFolder(wchar_t *folder, int size) {
    DWORD length = GetModuleFileNameW(nullptr, folder, size);
    if (length == 0 || length >= static_cast<DWORD>(size)) {
        return -1;
    }
    wchar_t *slash = wcsrchr(folder, L'\\');
    if (slash == nullptr) {
        return -1;
    }
    *slash = L'\0';
    return 0;
}

// The arguments of this program's command line: past its quoted or unquoted name and the
// blanks after it.
const wchar_t *ownArguments(void) {
    const wchar_t *line = GetCommandLineW();
    if (*line == L'"') {
        line++;
        while (*line != L'\0' && *line != L'"') {
            line++;
        }
        if (*line == L'"') {
            line++;
        }
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t') {
            line++;
        }
    }
    while (*line == L' ' || *line == L'\t') {
        line++;
    }
    return line;
}

// Removes the files of folder (not its subfolders) and then the folder; what is in use stays.
void removeFolder(const wchar_t *folder) {
    wchar_t pattern[PATH_SIZE];
    if (joinText(pattern, PATH_SIZE, folder, L"\\*", L"") != 0) {
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                wchar_t path[PATH_SIZE];
                if (joinText(path, PATH_SIZE, folder, L"\\", found.cFileName) == 0) {
                    DeleteFileW(path);
                }
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder);
}

// Removes the temporary folders that earlier runs left in temp (temp ends with a backslash).
void removeEarlierRuns(const wchar_t *temp) {
    wchar_t pattern[PATH_SIZE];
    if (joinText(pattern, PATH_SIZE, temp, TEMP_PREFIX, L"*") != 0) {
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            wchar_t folder[PATH_SIZE];
            if (joinText(folder, PATH_SIZE, temp, found.cFileName, L"") == 0) {
                removeFolder(folder);
            }
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Makes a new folder of this run in temp and sets folder to it; 0 or -1.
int makeRunFolder(const wchar_t *temp, wchar_t *folder, int size) {
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        wchar_t name[64];
        _snwprintf(name, 64, L"%lu-%u", GetCurrentProcessId(), attempt);
        name[63] = L'\0';
        if (joinText(folder, size, temp, TEMP_PREFIX, name) != 0) {
            return -1;
        }
        if (CreateDirectoryW(folder, nullptr)) {
            return 0;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return -1;
        }
    }
    return -1;
}

// Writes into command the steps' command line: the copy, the arguments up to a " _?=" (NSIS
// reads the rest of the line as the folder), and _?= with this program's folder; 0 or -1.
int stepsCommand(wchar_t *command, int size, const wchar_t *copy, const wchar_t *folder) {
    wchar_t arguments[COMMAND_SIZE];
    if (joinText(arguments, COMMAND_SIZE, L" ", ownArguments(), L"") != 0) {
        return -1;
    }
    wchar_t *given = wcsstr(arguments, L" _?=");
    if (given != nullptr) {
        *given = L'\0';
    }
    int written = _snwprintf(command, size, L"\"%ls\"%ls _?=%ls", copy, arguments, folder);
    if (written < 0 || written >= size) {
        return -1;
    }
    return 0;
}

// Runs command in folder and waits for its end; its exit code, or -1 when it did not start.
int runAndWait(wchar_t *command, const wchar_t *folder) {
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup,
                        &process)) {
        return -1;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(process.hProcess, &code)) {
        code = 1;
    }
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// Says that the uninstaller could not start, unless the command line asks for silence.
void sayNotStarted(const wchar_t *why) {
    const wchar_t *arguments = ownArguments();
    if (wcsstr(arguments, L"/S") != nullptr || wcsstr(arguments, L"/s") != nullptr) {
        return;
    }
    MessageBoxW(nullptr, why, L"LinkLamp uninstaller", MB_OK | MB_ICONSTOP);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t folder[PATH_SIZE];
    wchar_t steps[PATH_SIZE];
    wchar_t temp[PATH_SIZE];
    wchar_t run[PATH_SIZE];
    wchar_t copy[PATH_SIZE];
    wchar_t command[COMMAND_SIZE];
    if (ownFolder(folder, PATH_SIZE) != 0 ||
        joinText(steps, PATH_SIZE, folder, L"\\", STEPS_NAME) != 0) {
        sayNotStarted(L"The uninstaller's folder is not known.");
        return 1;
    }
    DWORD length = GetTempPathW(PATH_SIZE, temp);
    if (length == 0 || length >= static_cast<DWORD>(PATH_SIZE)) {
        sayNotStarted(L"There is no temporary folder to run the uninstaller from.");
        return 1;
    }
    removeEarlierRuns(temp);
    if (GetFileAttributesW(steps) == INVALID_FILE_ATTRIBUTES) {
        sayNotStarted(L"uninstall-steps.exe is missing beside uninstall.exe: install LinkLamp "
                      L"again, then remove it.");
        return 1;
    }
    if (makeRunFolder(temp, run, PATH_SIZE) != 0 ||
        joinText(copy, PATH_SIZE, run, L"\\", STEPS_NAME) != 0 || !CopyFileW(steps, copy, FALSE) ||
        stepsCommand(command, COMMAND_SIZE, copy, folder) != 0) {
        sayNotStarted(L"The uninstaller could not be copied to the temporary folder.");
        return 1;
    }
    // The steps' working folder, and this one's, is the temporary one: a process's working
    // folder cannot be removed.
    SetCurrentDirectoryW(run);
    int code = runAndWait(command, run);
    DeleteFileW(copy);
    // Empty unless the steps moved this program's file into it.
    RemoveDirectoryW(run);
    if (code < 0) {
        sayNotStarted(L"The uninstaller could not be started.");
        return 1;
    }
    return code;
}
